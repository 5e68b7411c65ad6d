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
    // A host part, so that root-relative links ("/site.css", "/about-us/") resolve on "site".
    previewScheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Treated as a secure origin, like the https address the site will have once deployed;
    // its pages may not reach local files.
    previewScheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(previewScheme);
}

PreviewSchemeHandler::PreviewSchemeHandler(std::filesystem::path root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

void PreviewSchemeHandler::requestStarted(QWebEngineUrlRequestJob* request) {
    // The still-encoded path goes to the responder, which decodes it exactly once, so that an
    // escape such as "%2e%2e" is judged there and never decoded twice.
    const QByteArray encodedPath = request->requestUrl().path(QUrl::FullyEncoded).toUtf8();
    const PreviewResponse mapped = PreviewResponder::forTarget(encodedPath.toStdString(), root_);
    std::string body = mapped.body;
    if (mapped.file) {
        body = FileSystem::readFile(*mapped.file).value_or(std::string(PreviewResponder::notFoundText));
    }
    // The engine reads the buffer after this call returns and deletes it with the request.
    auto* buffer = new QBuffer(request);
    buffer->setData(QByteArray::fromStdString(body));
    buffer->open(QIODevice::ReadOnly);
    request->reply(QByteArray::fromStdString(mapped.contentType), buffer);
}

}  // namespace mossferry
