/*
 * Keeps a scheme handler on the view's profile for the current site folder and turns property
 * changes into load requests. A new profile or folder replaces the handler, in the order remove,
 * store, install. The setters for address, token and folder end in `update`, which emits
 * `loadRequested` only once the component is complete and `needsLoad` finds a difference from the
 * last load.
 */
#include "desktop/PreviewWebCoordinator.h"

#include <QQuickWebEngineProfile>

#include "desktop/PreviewSchemeHandler.h"

namespace mossferry {

PreviewWebCoordinator::PreviewWebCoordinator(QObject* parent) : QObject(parent) {}

PreviewWebCoordinator::~PreviewWebCoordinator() { removeHandler(); }

void PreviewWebCoordinator::setProfile(QObject* profile) {
    if (profile == profile_) return;
    // Must come before the assignment: `removeHandler` takes the handler off the profile that
    // `profile_` still points to.
    removeHandler();
    profile_ = profile;
    installHandler();
    emit profileChanged();
}

void PreviewWebCoordinator::setSiteRoot(const QString& siteRoot) {
    if (siteRoot == siteRoot_) return;
    removeHandler();
    siteRoot_ = siteRoot;
    installHandler();
    emit siteRootChanged();
    // The same address in another site folder is another page.
    lastURL_.reset();
    update();
}

void PreviewWebCoordinator::setUrl(const QUrl& url) {
    if (url == url_) return;
    url_ = url;
    emit urlChanged();
    update();
}

void PreviewWebCoordinator::setReloadToken(qint64 token) {
    if (token == reloadToken_) return;
    reloadToken_ = token;
    emit reloadTokenChanged();
    update();
}

bool PreviewWebCoordinator::needsLoad(const QUrl& url, qint64 token, const std::optional<QUrl>& lastURL,
                                      qint64 lastToken) {
    if (url.isEmpty()) return false;
    return !lastURL || *lastURL != url || token != lastToken;
}

void PreviewWebCoordinator::componentComplete() {
    complete_ = true;
    update();
}

// Loads wait for the whole component, so that the handler is on the profile before the
// first request under the scheme leaves the view.
void PreviewWebCoordinator::update() {
    if (!complete_ || !needsLoad(url_, reloadToken_, lastURL_, lastToken_)) return;
    // Recorded before the signal, so that a slot which leads back into `update` does not request
    // the same load again.
    lastURL_ = url_;
    lastToken_ = reloadToken_;
    emit loadRequested(url_);
}

void PreviewWebCoordinator::installHandler() {
    auto* profile = qobject_cast<QQuickWebEngineProfile*>(profile_.data());
    if (!profile || siteRoot_.isEmpty()) return;
    handler_ = new PreviewSchemeHandler(siteRoot_.toStdString(), this);
    profile->installUrlSchemeHandler(PreviewSchemeHandler::scheme, handler_);
}

void PreviewWebCoordinator::removeHandler() {
    if (!handler_) return;
    // The profile may already be destroyed, which leaves `profile_` null; the handler is then only
    // deleted.
    if (auto* profile = qobject_cast<QQuickWebEngineProfile*>(profile_.data())) {
        profile->removeUrlSchemeHandler(handler_);
    }
    delete handler_;
    handler_ = nullptr;
}

void PreviewWebCoordinator::deleteNow(QObject* view) {
    delete view;
}

}  // namespace mossferry
