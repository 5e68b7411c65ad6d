#pragma once
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace mossferry {

class PreviewSchemeHandler;

/// The state a web view pane keeps between updates: what it loaded last, and the scheme
/// handler that serves its site folder. It asks its view to load only when the address or
/// the reload token changed, never for an unchanged pair.
class PreviewWebCoordinator : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    /// The view's web engine profile (a WebEngineProfile); the handler is installed on it.
    Q_PROPERTY(QObject* profile READ profile WRITE setProfile NOTIFY profileChanged)
    /// The generated site folder served under "sitepreview"; empty for a pane of the live web.
    Q_PROPERTY(QString siteRoot READ siteRoot WRITE setSiteRoot NOTIFY siteRootChanged)
    /// What the pane shows; empty shows nothing new.
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    /// Raised to force a reload of an unchanged address.
    Q_PROPERTY(qint64 reloadToken READ reloadToken WRITE setReloadToken NOTIFY reloadTokenChanged)

public:
    explicit PreviewWebCoordinator(QObject* parent = nullptr);
    ~PreviewWebCoordinator() override;

    QObject* profile() const { return profile_; }
    void setProfile(QObject* profile);
    QString siteRoot() const { return siteRoot_; }
    void setSiteRoot(const QString& siteRoot);
    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);
    qint64 reloadToken() const { return reloadToken_; }
    void setReloadToken(qint64 token);

    /// Whether a pane that last loaded `lastURL` with `lastToken` must load `url` for `token`.
    static bool needsLoad(const QUrl& url, qint64 token, const std::optional<QUrl>& lastURL, qint64 lastToken);

    void classBegin() override {}
    void componentComplete() override;

    /// Deletes `view` now, with its page, rather than with the rest of its pane: a web view
    /// that outlives its QML context crashes Qt WebEngine 6.4 when a navigation it had started
    /// calls back.
    Q_INVOKABLE static void deleteNow(QObject* view);

signals:
    void profileChanged();
    void siteRootChanged();
    void urlChanged();
    void reloadTokenChanged();
    /// The view should load `url` afresh (locally cached data ignored).
    void loadRequested(const QUrl& url);

private:
    void update();
    void installHandler();
    void removeHandler();

    QPointer<QObject> profile_;
    QString siteRoot_;
    QUrl url_;
    qint64 reloadToken_ = 0;
    bool complete_ = false;
    std::optional<QUrl> lastURL_;
    qint64 lastToken_ = 0;
    PreviewSchemeHandler* handler_ = nullptr;
};

}  // namespace mossferry
