#pragma once
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>

namespace mossferry {

/// Answers every "sitepreview://site/..." request of a web view from one generated site
/// folder, the way the static host will (`PreviewResponder`): its redirects are followed by
/// the engine, pages answer at their public addresses, anything that matches no file shows
/// the site's 404.html, and nothing outside the folder is served. The engine's request job
/// carries no status and no header fields (Qt 6.4), so a 404 shows as a page and the site's
/// Content-Security-Policy is written into each page as a meta element.
class PreviewSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    /// The scheme's name, as web views and the scheme registry know it.
    static constexpr const char* scheme = "sitepreview";

    /// Registers the scheme with the web engine. Call once, before the application object
    /// exists: the engine reads its schemes only at start-up.
    static void registerScheme();

    /// A handler serving the site folder `root`.
    explicit PreviewSchemeHandler(std::filesystem::path root, QObject* parent = nullptr);

    const std::filesystem::path& root() const { return root_; }

    /// Called by the engine on the main thread for each request; answers it at once.
    void requestStarted(QWebEngineUrlRequestJob* request) override;

private:
    std::filesystem::path root_;
};

}  // namespace mossferry
