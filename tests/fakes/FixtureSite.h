#pragma once
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/LoopbackServer.h"

namespace mossferry {

/// A small builder-hosted site on one loopback port: the site's own host, its platform's CDN
/// hosts, "elsewhere.test" (the target of an off-site redirect) and, for Wix, the host of the
/// site's uploaded documents, told apart by the Host header. Pages link to the site's
/// documents: the Squarespace menu to "/s/cafe-menu.pdf" and a PDF on the static host, the
/// Wix about page to a PDF on "7d4c2e.usrfiles.com". Pages, styles, scripts and sitemaps come from tests/fixtures/sites/<kind>/<host>/,
/// with "{{PORT}}" replaced by the server's port; images are made at request time as solid
/// colour JPEG or PNG, full size or resized as the CDN address asks.
class FixtureSite {
public:
    /// `multilingual` is a small Squarespace site in Russian and Japanese whose page addresses
    /// are in Cyrillic and Japanese (one Latin), on the Squarespace CDN hosts.
    enum class Kind { squarespace, wix, multilingual };

    /// One request as the server received it.
    struct Request {
        std::string host;       ///< lower-case, without the port
        std::string path;       ///< decoded
        std::string query;      ///< without "?"; empty when there is none
        std::string userAgent;
        bool operator==(const Request&) const = default;
    };

    static constexpr int fullWidth = 1200;   ///< an original image
    static constexpr int fullHeight = 800;
    static constexpr int photoWidth = 2400;  ///< an original JPEG once `servePhotographs` is on
    static constexpr int photoHeight = 1600;

    /// Starts serving at once; `fixtures` is the folder that holds "squarespace" and "wix".
    explicit FixtureSite(Kind kind, std::filesystem::path fixtures = defaultFixtures());
    /// Lets held requests go, then stops serving.
    ~FixtureSite();
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    /// tests/fixtures/sites in the source tree.
    static std::filesystem::path defaultFixtures();

    Kind kind() const { return kind_; }
    int port() const { return server_->port(); }
    /// "www.harbour-bakery.test", "www.lumen-studio.test" or "www.sakura-samovar.test".
    const std::string& siteHost() const { return hosts_.front(); }
    /// Every host name served, the site's own first.
    const std::vector<std::string>& hosts() const { return hosts_; }

    /// "http://<site host>:PORT/".
    std::string siteURL() const { return url(siteHost(), "/"); }
    /// "http://<host>:PORT" followed by `pathAndQuery`.
    std::string url(std::string_view host, std::string_view pathAndQuery) const;

    /// For `WebViewOptions::hostResolverRules`: every host mapped to this port, then
    /// "MAP * ^NOTFOUND" so that nothing else resolves.
    std::string hostResolverRules() const;
    /// For `URLSessionTransport::Options::resolve`: "host:PORT:127.0.0.1" per host.
    std::vector<std::string> transportResolve() const;

    /// Everything received so far, in arrival order. Safe to call while serving.
    std::vector<Request> requests() const;
    void clearRequests();

    /// From now on, JPEG images are photographs of 2400×1600 (about 1 MB, made with libvips,
    /// the same for the same file name) instead of solid colours, and their sizes are scaled
    /// from them as the CDN address asks. PNG images (logos) stay as they are.
    void servePhotographs();

    /// From now on, `path` answers `status` on every host, whatever the query.
    void failPath(const std::string& path, int status);
    /// From now on, requests for `path` are held unanswered until the site stops (or a minute
    /// passes), like a server that never finishes.
    void holdPath(const std::string& path);

private:
    struct Response {
        int status = 200;
        std::string contentType;
        std::string body;
        std::string location;
    };

    Response respond(const std::string& host, const std::string& path,
                     const std::string& query) const;
    Response file(const std::string& host, const std::string& path) const;
    Response redirect(const std::string& path) const;
    Response image(const std::string& host, const std::string& path,
                   const std::string& query) const;
    std::string withPort(std::string text) const;
    /// The photograph for `name` at `width` (0: full size), made once and kept.
    std::string photographBytes(const std::string& name, int width) const;
    void record(Request request);
    std::optional<int> failure(const std::string& path) const;
    /// Waits while `path` is held; true when it was.
    bool holdIfAsked(const std::string& path);

    Kind kind_;
    std::filesystem::path root_;
    std::vector<std::string> hosts_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, int> failures_;
    std::set<std::string> held_;
    bool photographs_ = false;
    mutable std::map<std::pair<std::string, int>, std::string> photographCache_;
    bool released_ = false;
    std::condition_variable releasedChanged_;
    // Last, so that it stops serving before the state its handlers use goes away.
    std::unique_ptr<LoopbackServer> server_;
};

/// Pixel size of a JPEG or PNG; absent for other bytes. Tests use it to tell which variant
/// of an image was stored.
struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};
std::optional<ImageSize> imageSize(std::string_view bytes);

}  // namespace mossferry
