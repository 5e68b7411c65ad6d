#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppModel.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FixtureSite.h"
#include "fakes/LoopbackServer.h"
#include "platform/RunLoop.h"

namespace mossferry {

/// A fixture site with photographs taken through the whole walk (crawl in Chromium, rebuild
/// by a fake Claude that passes each page's reduced content through as its body, assembly),
/// and the rebuilt site served on "rebuilt.test" beside the original, so that the two can be
/// loaded in one browser and compared.
class RebuiltFixtureSite {
public:
    static constexpr const char* rebuiltHost = "rebuilt.test";

    /// Crawls and rebuilds at once; throws `std::runtime_error` when a job fails. `work` holds
    /// the projects.
    RebuiltFixtureSite(FixtureSite::Kind kind, const std::filesystem::path& work);
    ~RebuiltFixtureSite();

    FixtureSite& original() { return *original_; }
    const Project& project() const { return *project_; }
    std::filesystem::path siteFolder() const;

    /// "http://<original host>:PORT" + path, and the same page on the rebuilt site.
    std::string originalAddress(const std::string& path) const;
    std::string rebuiltAddress(const std::string& path) const;
    /// For `WebViewOptions::hostResolverRules`: the original's hosts and the rebuilt site's.
    std::string hostResolverRules() const;

    /// Paths (with query) the rebuilt site was asked for, in arrival order.
    std::vector<std::string> rebuiltRequests() const;
    void clearRebuiltRequests();

private:
    void run(const std::function<void()>& start);

    std::unique_ptr<FixtureSite> original_;
    FakeAnthropicAPI claude_;
    RunLoop loop_;
    std::unique_ptr<AppModel> model_;
    UUID id_;
    std::optional<Project> project_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::unique_ptr<LoopbackServer> rebuilt_;
};

/// What loading one page in Chromium cost in images, and how much its layout shifted.
struct PageImageLoad {
    std::int64_t imageBytes = 0;          ///< encoded bodies of every image resource
    std::vector<std::string> imageURLs;   ///< in the order they were fetched
    double layoutShift = 0;               ///< cumulative layout shift, all causes
    double imageLayoutShift = 0;          ///< the part whose moved nodes are or hold images
};

class WebView;
/// Loads `address` in `view`, scrolls through it so that every lazy image loads, and reads
/// the Resource Timing and layout-shift entries of the page.
PageImageLoad loadImages(WebView& view, const std::string& address);

}  // namespace mossferry
