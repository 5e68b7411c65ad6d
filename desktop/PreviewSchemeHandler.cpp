#include "desktop/PreviewSchemeHandler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <utility>

#include "core/common/FileSystem.h"
#include "core/site/PreviewResponder.h"

namespace mossferry {

void PreviewSchemeHandler::registerScheme() {
    QWebEngineUrlScheme previewScheme(scheme);
    // A host part, so that root-relative links ("/site.css", "/about-us") resolve on "site".
    previewScheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Treated as a secure origin, like the https address the site will have once deployed;
    // its pages may not reach local files.
    previewScheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(previewScheme);
}

PreviewSchemeHandler::PreviewSchemeHandler(std::filesystem::path root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

void PreviewSchemeHandler::requestStarted(QWebEngineUrlRequestJob* request) {
    // The still-encoded target goes to the responder, which decodes it exactly once, so that an
    // escape such as "%2e%2e" is judged there and never decoded twice.
    const QUrl& url = request->requestUrl();
    std::string target = url.path(QUrl::FullyEncoded).toStdString();
    if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toStdString();
    const PreviewResponse mapped = PreviewResponder::forTarget(target, root_, url.host().toStdString());
    if (!mapped.location.empty()) {
        // The engine follows it as it would the host's answer; a site address stays on the scheme.
        const QString location = QString::fromStdString(mapped.location);
        request->redirect(location.startsWith('/') ? QUrl(QString(scheme) + "://site" + location) : QUrl(location));
        return;
    }
    std::string body = mapped.body;
    if (mapped.file) {
        body = FileSystem::readFile(*mapped.file).value_or(std::string(PreviewResponder::notFoundText));
    }
    // The job takes neither a status nor header fields: the policy goes into the page itself.
    body = PreviewResponder::withPolicyElement(std::move(body), mapped);
    // The engine reads the buffer after this call returns and deletes it with the request.
    auto* buffer = new QBuffer(request);
    buffer->setData(QByteArray::fromStdString(body));
    buffer->open(QIODevice::ReadOnly);
    request->reply(QByteArray::fromStdString(mapped.contentType), buffer);
}

}  // namespace mossferry
