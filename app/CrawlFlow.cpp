// The crawl: the source site's address becomes the project's captured pages, their
// screenshot tiles and the downloaded assets. Runs on the job thread and reaches the model
// only through the job context.

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/AppModel.h"
#include "core/capture/AssetDownloader.h"
#include "core/capture/CrawlFrontier.h"
#include "core/capture/PlatformDetector.h"
#include "core/capture/ScreenshotTiler.h"
#include "core/capture/SitemapParser.h"
#include "core/common/FileSystem.h"
#include "core/net/URLNormalizer.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

constexpr auto requestTimeout = 60s;
constexpr int maxSitemaps = 10;
constexpr std::int64_t assetConcurrency = 6;

/// The tiles of one crawl, written where the current captures do not look and put in their
/// place only when the crawl is saved; dropped unless committed.
class StagedTiles {
public:
    StagedTiles(const ProjectStore& store, const UUID& id)
        : store_(store), id_(id), folder_(store.prepareCapturesStaging(id)) {}
    ~StagedTiles() {
        if (!committed_) store_.discardCapturesStaging(id_);
    }
    StagedTiles(const StagedTiles&) = delete;
    StagedTiles& operator=(const StagedTiles&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    void commit() {
        store_.commitCapturesStaging(id_);
        committed_ = true;
    }

private:
    ProjectStore store_;
    UUID id_;
    std::filesystem::path folder_;
    bool committed_ = false;
};

/// "/" for the site's root, else the page's decoded path.
std::string displayPath(const URL& url) {
    auto path = url.decodedPath();
    return path.empty() ? std::string("/") : path;
}

/// Whole seconds as "30", others as "2.5".
std::string seconds(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000);
    return text;
}

struct TileSettings {
    int targetWidth = 1000;
    int tileHeight = 1400;
    int maxTiles = 5;
    double quality = 0.7;
};

class Crawl {
public:
    Crawl(JobContext& job, Project project, ProjectStore store, const AppModel::Options& options)
        : job_(job), project_(std::move(project)), store_(std::move(store)), options_(options),
          frontier_(project_.sourceURL, project_.pageLimit) {}

    Project run() {
        detectPlatform();
        readSitemaps();
        tiles_.emplace(store_, project_.id);
        capturePages();
        downloadAssets();
        return std::move(project_);
    }

    /// Puts this crawl's tiles in place of the old ones, just before its captures are saved.
    void commitTiles() { tiles_->commit(); }

private:
    void log(std::string line) {
        job_.onMain([&](AppModel& model) { model.appendLog(line); });
    }

    void setStep(std::string detail, std::optional<double> progress) {
        job_.setDetail(std::move(detail));
        job_.setProgress(progress);
    }

    HTTPDataResult get(const URL& url) {
        HTTPRequest request{.url = url.absoluteString()};
        request.timeout = requestTimeout;
        return options_.transport->data(request, job_.stopToken());
    }

    void detectPlatform() {
        setStep("Detecting platform\u2026", std::nullopt);
        std::optional<HTTPDataResult> home;
        try {
            home = get(project_.sourceURL);
        } catch (const TransportError&) {
            return;  // an unreachable home page leaves the platform as it was
        }
        project_.platform = PlatformDetector::detect(home->body);
        log("Platform: " + std::string(SitePlatforms::displayName(project_.platform)));
    }

    /// The sitemap under the site's own folder: a site at /en looks at /en/sitemap.xml.
    std::optional<URL> sitemapURL() const {
        auto parts = project_.sourceURL.components();
        while (!parts.path.empty() && parts.path.back() == '/') parts.path.pop_back();
        parts.path += "/sitemap.xml";
        parts.query.reset();
        parts.fragment.reset();
        return URL::fromComponents(parts);
    }

    void readSitemap(const URL& url, std::vector<URL>& pending) {
        try {
            // Parsed as it arrives, so a huge sitemap is never held whole.
            HTTPRequest request{.url = url.absoluteString()};
            request.timeout = requestTimeout;
            auto result = SitemapParser::fetch(*options_.transport, request, job_.stopToken());
            if (!result) return;
            frontier_.enqueue(result->pageURLs);
            pending.insert(pending.end(), result->childSitemaps.begin(), result->childSitemaps.end());
        } catch (const TransportError&) {
            // A missing sitemap only means the pages come from links.
        }
    }

    void readSitemaps() {
        setStep("Reading sitemap\u2026", std::nullopt);
        std::vector<URL> pending;
        if (auto first = sitemapURL()) pending.push_back(*first);
        // Child sitemaps are taken last in, first out, and at most ten documents are read.
        for (int fetched = 0; !pending.empty() && fetched < maxSitemaps; ++fetched) {
            URL next = pending.back();
            pending.pop_back();
            readSitemap(next, pending);
        }
        log("Sitemap: " + std::to_string(frontier_.discoveredCount()) + " pages queued");
    }

    static std::string tileBaseName(const std::string& key) {
        if (key == "/") return "index";
        std::string base = key.substr(1);
        std::replace(base.begin(), base.end(), '/', '_');
        return base;
    }

    std::vector<std::string> writeTiles(const std::optional<Bitmap>& screenshot,
                                        const std::string& key) {
        std::vector<std::string> names;
        if (!screenshot) return names;
        TileSettings s;
        auto tiles = ScreenshotTiler::tiles(*screenshot, s.targetWidth, s.tileHeight, s.maxTiles,
                                            s.quality);
        const auto& folder = tiles_->folder();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            std::string name = tileBaseName(key) + "-" + std::to_string(i) + ".jpg";
            FileSystem::writeAtomically(folder / name, tiles[i]);
            names.push_back(std::move(name));
        }
        return names;
    }

    /// The page as it ended up after redirects, or nothing when it left the site or its
    /// folder, or is a page already captured under another address.
    std::optional<std::string> keyForFinalPage(const URL& pageURL) {
        if (!URLNormalizer::isSameSite(pageURL, frontier_.root())) return std::nullopt;
        auto relative = URLNormalizer::relativePath(pageURL, frontier_.basePath());
        if (!relative) return std::nullopt;
        auto key = URLNormalizer::sanitizedPath(*relative);
        if (!capturedKeys_.insert(key).second) return std::nullopt;
        return key;
    }

    void capturePage(PageRenderer& renderer, const URL& url) {
        auto result = renderer.renderPage(url, job_.stopToken());
        URL pageURL = URLNormalizer::normalize(result.finalURL.absoluteString()).value_or(url);
        auto key = keyForFinalPage(pageURL);
        if (!key) return;
        auto files = writeTiles(result.screenshot, *key);
        captures_.push_back(pageCapture(result.dom, pageURL, frontier_.basePath(), std::move(files)));
        frontier_.enqueue(captures_.back().links);
        if (result.stillLoading)
            log(displayPath(url) + " was still loading after " +
                seconds(options_.rendererTiming.loadTimeout) + " s; captured as it was.");
    }

    void announcePage(const URL& url) {
        auto total = std::max<std::int64_t>(frontier_.discoveredCount(), 1);
        auto done = static_cast<std::int64_t>(captures_.size());
        setStep("Capturing " + displayPath(url) + " (" +
                    std::to_string(done + 1) + " of " + std::to_string(total) + ")",
                static_cast<double>(done) / static_cast<double>(total));
    }

    void capturePages() {
        auto renderer = PageRenderer::launch(options_.browser, options_.rendererTiming,
                                             job_.stopToken());
        // However the loop ends, the page's network activity ends with it.
        struct StopLoading {
            PageRenderer& renderer;
            ~StopLoading() { renderer.stopLoading(); }
        } stopLoading{*renderer};

        while (auto url = frontier_.next()) {
            job_.throwIfCancelled();
            announcePage(*url);
            try {
                capturePage(*renderer, *url);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                log("Skipped " + url->absoluteString() + ": " + describe(error));
            }
        }
        if (captures_.empty())
            throw AppError("No pages could be captured from " +
                           project_.sourceURL.absoluteString() + ".");
        std::sort(captures_.begin(), captures_.end(),
                  [](const PageCapture& a, const PageCapture& b) { return a.path < b.path; });
        project_.captures = std::move(captures_);
        log("Captured " + std::to_string(project_.captures.size()) + " pages");
    }

    void downloadAssets() {
        std::vector<URL> all;
        for (const auto& capture : project_.captures)
            all.insert(all.end(), capture.assetURLs.begin(), capture.assetURLs.end());
        std::set<URL> distinct(all.begin(), all.end());
        setStep("Downloading " + std::to_string(distinct.size()) + " images and files\u2026", 0.0);

        AssetDownloader downloader(*options_.transport, assetConcurrency);
        auto progress = [this](std::int64_t done, std::int64_t total) {
            setStep("Downloading images and files (" + std::to_string(done) + "/" +
                        std::to_string(total) + ")\u2026",
                    static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)));
        };
        // A stop during the downloads turns the remaining ones into failures; the crawl
        // still completes and saves what it captured.
        auto result = downloader.download(all, store_.siteDirectory(project_.id),
                                          project_.assetMap, progress, job_.stopToken());
        project_.assetMap = std::move(result.map);
        project_.failedAssets = std::move(result.failures);
        if (!project_.failedAssets.empty())
            log(std::to_string(project_.failedAssets.size()) + " assets could not be downloaded");
    }

    JobContext& job_;
    Project project_;
    ProjectStore store_;
    const AppModel::Options& options_;
    CrawlFrontier frontier_;
    std::vector<PageCapture> captures_;
    std::set<std::string> capturedKeys_;
    std::optional<StagedTiles> tiles_;
};

}  // namespace

AppModel::Work AppModel::crawlWork(const UUID& id) {
    return [id, options = options_](JobContext& job) {
        auto found = job.onMain([&](AppModel& model) {
            return std::pair(model.project(id), model.store());
        });
        if (!found.first) return;  // deleted meanwhile: nothing to do
        Crawl crawl(job, *found.first, found.second, options);
        Project crawled = crawl.run();
        job.onMain([&](AppModel& model) {
            crawl.commitTiles();
            model.save(crawled);
            model.setEstimate(id, std::nullopt);
            model.setStage(id, Stage::estimate);
        });
    };
}

}  // namespace mossferry
