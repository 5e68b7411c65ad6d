// The crawl: the source site's address becomes the project's captured pages, their
// screenshot tiles and the downloaded assets. Runs on the job thread and reaches the model
// only through the job context.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <set>

#include "app/flows/CrawlFlow.h"
#include "app/flows/StagedTiles.h"
#include "app/model/JobContext.h"
#include "app/render/PageFailure.h"
#include "app/render/PageRenderPool.h"
#include "core/capture/AssetDownloader.h"
#include "core/capture/Bitmap.h"
#include "core/capture/CaptureFailureText.h"
#include "core/capture/CrawlJournal.h"
#include "core/capture/CrawlState.h"
#include "core/capture/PageLimitText.h"
#include "core/capture/PlatformDetector.h"
#include "core/capture/RobotsRules.h"
#include "core/capture/ScreenshotTiler.h"
#include "core/capture/SiteFileLinks.h"
#include "core/capture/SitemapParser.h"
#include "core/common/FileSystem.h"
#include "core/net/URLNormalizer.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;

constexpr auto requestTimeout = 60s;
/// Sitemap documents are read while the page limit is not filled, up to this many.
constexpr int maxSitemaps = 500;
constexpr std::int64_t assetConcurrency = 6;

/// The home page went to another site (or out of the site's folder): what it went to is the
/// site to migrate.
class HomePageMovedError : public AppError {
public:
    explicit HomePageMovedError(const URL& to)
        : AppError("The home page moved to " + to.absoluteString() + ". Start a migration for that address.") {}
};

std::string plural(std::int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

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

/// One page handed out to a renderer and what the renderer made of it. Written by the
/// renderer's thread until `done`, read by the crawl only after that.
struct PageInFlight {
    PageInFlight(URL url, bool secondTry, std::int64_t ordinal)
        : url(std::move(url)), secondTry(secondTry), ordinal(ordinal) {}
    URL url;
    bool secondTry;  ///< its first try ran into a bound: alone now, with every bound doubled
    std::int64_t ordinal;  ///< its place in hand-out order, counting from 1
    std::optional<PageRenderer::Result> result;
    std::exception_ptr renderFailure;
    PageProgress reached = PageProgress::queued;  ///< how far the renderer got with it
    std::atomic<bool> done = false;
};

/// Renders the page. A browser that ended while it held the page (it crashed, or stopped
/// answering for this page or another) costs the page one more try in the fresh browser.
PageRenderer::Result render(const PageInFlight& page, PageRenderer& renderer, std::stop_token stop) {
    const int boundFactor = page.secondTry ? 2 : 1;
    try {
        return renderer.renderPage(page.url, stop, boundFactor);
    } catch (const BrowserLostError&) {
        return renderer.renderPage(page.url, stop, boundFactor);
    }
}

/// Renders the page on the renderer's thread. Its screenshot is decoded and tiled when the
/// page is settled, so that the renderer takes its next page meanwhile.
void renderInFlight(PageInFlight& page, PageRenderer& renderer, std::stop_token stop) {
    try {
        page.result = render(page, renderer, stop);
    } catch (...) {
        page.renderFailure = std::current_exception();
    }
    page.reached = renderer.reached();
    page.done.store(true, std::memory_order_release);
}

/// The screenshot's JPEG tiles; none when the browser took no screenshot or one that cannot
/// be read (the page is captured without them).
std::vector<std::string> tilesOf(const std::optional<std::string>& png) {
    if (!png) return {};
    const auto screenshot = Bitmap::fromPNG(*png);
    if (!screenshot) return {};
    const TileSettings s;
    return ScreenshotTiler::tiles(*screenshot, s.targetWidth, s.tileHeight, s.maxTiles, s.quality);
}

/// A page's tiles could not be written: the crawl stops rather than skip every page after it.
class TilesNotWritten : public FileError {
public:
    using FileError::FileError;
};

class Crawl {
public:
    Crawl(JobContext& job, Project project, ProjectStore store, const AppModelOptions& options,
          CrawlOptions crawlOptions)
        : job_(job), project_(std::move(project)), store_(std::move(store)), options_(options),
          crawlOptions_(crawlOptions),
          journalFile_(CrawlJournal::location(store_, project_.id)) {}

    Project run() {
        if (crawlOptions_.resume) {
            if (const auto why = resumeFromJournal()) {
                log(*why + "; starting over.");
                begin();
            }
        } else {
            begin();
        }
        capturePages();
        downloadAssets();
        return std::move(project_);
    }

    /// Puts this crawl's tiles in place of the old ones, once its captures are saved.
    void commitTiles() { tiles_->commit(); }
    /// Drops the journal once the crawl is saved: there is nothing left to resume. A crawl
    /// that is cancelled or fails keeps its journal and staged tiles, so that a resume can
    /// carry on; a crawl from the start discards them.
    void finishJournal() { CrawlJournal::remove(journalFile_); }

private:
    void log(std::string line) {
        job_.onMain([&](FlowSink& model) { model.appendLog(line); });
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

    /// A crawl from the start: any journal of an earlier one goes first.
    void begin() {
        CrawlJournal::remove(journalFile_);
        auto platform = detectPlatform();
        checkRobots();
        CrawlFrontier frontier(project_.sourceURL, project_.pageLimit);
        readSitemaps(frontier);
        tiles_.emplace(StagedTiles::fresh(store_, project_.id));
        journal_.emplace(CrawlJournal::begin(
            journalFile_, {project_.sourceURL, project_.pageLimit, platform, frontier}));
        tiles_->keepForResume();
        state_.emplace(std::move(frontier));
    }

    /// Why the journal cannot be carried on for this project as it is now; absent when its
    /// start record was made for it, with the frontier such a crawl starts from.
    std::optional<std::string> misfit(const CrawlJournal::Contents& contents) const {
        if (!contents.found) return "No interrupted crawl to resume";
        if (!contents.start)
            return "The interrupted crawl's journal can't be read (it is damaged, or Mossferry did not write it)";
        const auto& start = *contents.start;
        if (start.sourceURL != project_.sourceURL)
            return "The interrupted crawl's journal is for " + start.sourceURL.absoluteString() + ", not for " +
                   project_.sourceURL.absoluteString();
        if (start.pageLimit != project_.pageLimit)
            return "The interrupted crawl had a page limit of " + std::to_string(start.pageLimit) +
                   ", and the project's is now " + std::to_string(project_.pageLimit);
        const CrawlFrontier fresh(project_.sourceURL, project_.pageLimit);
        const auto& recorded = start.frontier;
        if (recorded.root() != fresh.root() || recorded.basePath() != fresh.basePath() ||
            recorded.limit() != fresh.limit())
            return "The interrupted crawl's journal contradicts itself (its queue is for " +
                   recorded.root().absoluteString() + ")";
        return std::nullopt;
    }

    /// Carries on from the journal when it was made for this project as it is now and its
    /// captured pages' tiles are still staged; otherwise (nothing changed) why not. The
    /// journal is outside data: queued addresses that are not pages of the site are dropped,
    /// and the steps are taken back only as far as each follows from the ones before it.
    std::optional<std::string> resumeFromJournal() {
        auto contents = CrawlJournal::read(journalFile_);
        if (auto why = misfit(contents)) return why;
        auto frontier = contents.start->frontier;
        const auto foreign = frontier.dropForeignQueued();
        CrawlState state(std::move(frontier));
        std::size_t replayed = 0;
        while (replayed < contents.steps.size() && state.replay(contents.steps[replayed])) ++replayed;
        const auto staging = store_.capturesStagingDirectory(project_.id);
        for (const auto& capture : state.captures())
            for (const auto& file : capture.screenshotFiles)
                if (std::error_code error; !std::filesystem::exists(staging / file, error))
                    return "The interrupted crawl's screenshots are gone (" + file + " of " + capture.path +
                           " is missing)";
        for (std::size_t i = 0; i < replayed; ++i)
            if (contents.steps[i].kind != CrawlStep::Kind::retried) ordinals_[contents.steps[i].url] = ++handedOut_;
        if (contents.start->platform) project_.platform = *contents.start->platform;
        tiles_.emplace(StagedTiles::kept(store_, project_.id));
        journal_.emplace(CrawlJournal::resume(
            journalFile_, replayed == 0 ? contents.startBytes : contents.stepEnds[replayed - 1]));
        log("Resuming the interrupted crawl: keeping " + std::to_string(state.captures().size()) +
            " captured pages of the " + std::to_string(replayed) + " already done");
        if (foreign > 0)
            log("Dropped " + std::to_string(foreign) + " queued addresses of the interrupted crawl: they are not "
                "pages of " + project_.sourceURL.absoluteString() + ".");
        if (replayed < contents.steps.size())
            logDroppedSteps(state, contents.steps.size() - replayed, contents.steps[replayed]);
        state_.emplace(std::move(state));
        return std::nullopt;
    }

    void logDroppedSteps(const CrawlState& state, std::size_t count, const CrawlStep& first) {
        const auto address = first.url.absoluteString();
        const auto why = state.frontier().accepts(first.url) ? address + " does not follow from the ones before it"
                                                             : address + " is not a page of this site";
        log("Dropped the interrupted crawl's last " + std::to_string(count) + " records: " + why +
            "; those pages are loaded again.");
    }

    /// The detected platform, now the project's; absent when the home page could not be fetched.
    std::optional<SitePlatform> detectPlatform() {
        setStep("Detecting platform\u2026", std::nullopt);
        std::optional<HTTPDataResult> home;
        try {
            home = get(project_.sourceURL);
        } catch (const TransportError&) {
            return std::nullopt;  // an unreachable home page leaves the platform as it was
        }
        project_.platform = PlatformDetector::detect(home->body);
        log("Platform: " + std::string(SitePlatforms::displayName(project_.platform)));
        return project_.platform;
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

    void readSitemap(const URL& url, CrawlFrontier& frontier, std::vector<URL>& pending) {
        try {
            // Parsed as it arrives, so a huge sitemap is never held whole.
            HTTPRequest request{.url = url.absoluteString()};
            request.timeout = requestTimeout;
            auto result = SitemapParser::fetch(*options_.transport, request, job_.stopToken());
            if (!result) return;
            frontier.enqueue(result->pageURLs);
            pending.insert(pending.end(), result->childSitemaps.begin(), result->childSitemaps.end());
        } catch (const TransportError&) {
            // A missing sitemap only means the pages come from links.
        }
    }

    /// Says once when the site's robots.txt asks every crawler to keep off all of it: the
    /// owner moves their own site, so the crawl goes on, but not without a word.
    void checkRobots() {
        auto parts = project_.sourceURL.components();
        parts.path = "/robots.txt";
        parts.query.reset();
        parts.fragment.reset();
        const auto robots = URL::fromComponents(parts);
        if (!robots) return;
        HTTPRequest request{.url = robots->absoluteString()};
        request.timeout = requestTimeout;
        std::string text;
        try {
            const auto head = options_.transport->stream(
                request, [&](const HTTPResponse& response, std::string_view bytes) {
                    if (response.status != 200) return false;
                    text.append(bytes.substr(0, RobotsRules::maxBytes - text.size()));
                    return text.size() < RobotsRules::maxBytes;
                },
                job_.stopToken());
            if (head.status != 200) return;
        } catch (const TransportError&) {
            return;  // no robots.txt to heed
        }
        if (RobotsRules::disallowsEverything(text))
            log("The site's robots.txt asks every crawler to keep off the whole site; the crawl goes on, "
                "as the site is yours to move.");
    }

    void readSitemaps(CrawlFrontier& frontier) {
        setStep("Reading sitemap\u2026", std::nullopt);
        std::vector<URL> pending;
        std::set<std::string> requested;  // a sitemap listed twice (or listing itself) is read once
        if (auto first = sitemapURL()) pending.push_back(*first);
        // Child sitemaps are taken last in, first out, while the page limit is not filled; the
        // site's own sitemap is read in any case, so that what the limit leaves out is known.
        int fetched = 0;
        while (!pending.empty() && fetched < maxSitemaps && (fetched == 0 || !frontier.isFull())) {
            URL next = pending.back();
            pending.pop_back();
            if (!requested.insert(next.absoluteString()).second) continue;
            ++fetched;
            readSitemap(next, frontier, pending);
        }
        logSitemaps(frontier, pending, requested);
    }

    void logSitemaps(const CrawlFrontier& frontier, const std::vector<URL>& pending,
                     const std::set<std::string>& requested) {
        std::string line = "Sitemap: " + plural(frontier.discoveredCount(), "page", "pages") + " queued";
        if (frontier.overLimitCount() > 0)
            line += "; the page limit of " + std::to_string(project_.pageLimit) + " leaves out " +
                    plural(frontier.overLimitCount(), "more page", "more pages") + " they list";
        log(line);
        std::set<std::string> unread;
        for (const auto& url : pending)
            if (!requested.contains(url.absoluteString())) unread.insert(url.absoluteString());
        if (unread.empty()) return;
        log("Sitemap: " + plural(static_cast<std::int64_t>(unread.size()), "more sitemap document was",
                                 "more sitemap documents were") +
            " left unread, " +
            (frontier.isFull() ? "as the page limit was filled"
                               : "as at most " + std::to_string(maxSitemaps) + " are read"));
    }

    static std::string tileBaseName(const std::string& key) {
        if (key == "/") return "index";
        std::string base = key.substr(1);
        std::replace(base.begin(), base.end(), '/', '_');
        // A file name holds 255 bytes, with room kept for the tile's number and the name of the
        // atomic write's temporary file, and a letter of another script takes two to four: a
        // long key is cut between two code points and told apart by a digest of all of it.
        constexpr std::size_t maxBytes = 200, kept = maxBytes - 17;
        if (base.size() <= maxBytes) return base;
        std::size_t cut = kept;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
        for (const unsigned char c : key) digest = (digest ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
        return base.substr(0, cut) + "-" + hex;
    }

    std::vector<std::string> writeTiles(const std::vector<std::string>& tiles, const std::string& key) {
        std::vector<std::string> names;
        const auto& folder = tiles_->folder();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            std::string name = tileBaseName(key) + "-" + std::to_string(i) + ".jpg";
            try {
                store_.files().writeAtomically(folder / name, tiles[i]);
            } catch (const FileError& error) {
                throw TilesNotWritten(error.description());
            }
            names.push_back(std::move(name));
        }
        return names;
    }

    /// Takes a rendered page into the crawl: its key, tiles and capture, and its links
    /// offered to the frontier. Pages come here in hand-out order, whatever order they
    /// finished in, so the frontier evolves as in a crawl of one page at a time.
    void capturePage(PageInFlight& page, CrawlStep& step) {
        if (page.renderFailure) std::rethrow_exception(page.renderFailure);
        auto& result = *page.result;
        URL pageURL = URLNormalizer::normalize(result.finalURL.absoluteString()).value_or(page.url);
        if (page.url == state_->frontier().root() && !state_->keyOf(pageURL)) throw HomePageMovedError(result.finalURL);
        if (result.documents > 1) {
            if (auto why = scriptMove(page.url, pageURL)) {
                log("Skipped " + displayPath(page.url) + ": " + *why);
                step.outcome = PageOutcome{PageOutcome::Ending::skipped, page.reached, *why};
                return;
            }
        }
        const auto claim = state_->claim(pageURL);
        step.key = claim.key;
        if (!step.key) {
            // An HTTP redirect that leaves the site or its folder, or arrives at a page already
            // captured, is silent: the address was never a page of its own.
            const std::string why = claim.takenBy ? "it has the same address on the new site as " + displayPath(*claim.takenBy)
                                                  : "it arrived outside the site or its folder, or at a page already captured";
            if (claim.takenBy) log("Skipped " + displayPath(pageURL) + ": " + why);
            step.outcome = PageOutcome{PageOutcome::Ending::skipped, page.reached, why};
            return;
        }
        auto files = writeTiles(tilesOf(std::exchange(result.screenshotPNG, std::nullopt)), *step.key);
        step.capture = pageCapture(result.dom, pageURL, state_->frontier().basePath(), std::move(files));
        step.capture->transferBytes = result.transferBytes;
        step.capture->requestCount = result.requestCount;
        state_->add(*step.capture);
        step.outcome = PageOutcome{};
        if (result.stillLoading)
            log(displayPath(page.url) + " was still loading after " +
                seconds(options_.rendererTiming.loadTimeout) + " s; captured as it was.");
    }

    /// Why a page whose script sent the browser on to `target` is not captured there: the
    /// target leaves the site, or the crawl knows it as a page of its own (captured, or to be).
    /// Absent when the page is taken where it arrived, as after an HTTP redirect.
    std::optional<std::string> scriptMove(const URL& page, const URL& target) const {
        const auto own = state_->keyOf(page), arrived = state_->keyOf(target);
        if (arrived == own) return std::nullopt;  // it only reloaded itself
        if (!arrived)
            return "its script sent the browser to " + target.absoluteString() + ", outside the site";
        if (state_->frontier().knows(*arrived))
            return "its script sent the browser on to " + displayPath(target) + ", a page the crawl has found already";
        return std::nullopt;
    }

    /// Takes an address that answered with something other than a page: a file the site
    /// offers is downloaded with the others, anything else is skipped.
    void takeNonPage(const PageInFlight& page, const NotAPageError& error, CrawlStep& step) {
        if (!error.mimeType || AssetDownloader::isAcceptedContentType(error.mimeType)) {
            step.file = true;
            step.outcome = PageOutcome{PageOutcome::Ending::file, page.reached, describe(error)};
            log(displayPath(page.url) +
                (error.mimeType ? " is a file (" + *error.mimeType + "), not a web page" : " is a file to download, not a web page") +
                ": it is downloaded with the site's files.");
            return;
        }
        log("Skipped " + page.url.absoluteString() + ": " + describe(error));
        step.outcome = PageOutcome{PageOutcome::Ending::skipped, page.reached, describe(error)};
    }

    /// Settles one page and journals how it ended, so that a resumed crawl need not load it again.
    void settle(PageInFlight& page) {
        CrawlStep step{page.url, std::nullopt, std::nullopt,
                       page.secondTry ? CrawlStep::Kind::retried : CrawlStep::Kind::settled};
        try {
            capturePage(page, step);
        } catch (const CancellationError&) {
            throw;
        } catch (const TilesNotWritten&) {
            throw;  // the disk's fault, not the page's: a resume loads the page again
        } catch (const HomePageMovedError&) {
            throw;
        } catch (const NotAPageError& error) {
            takeNonPage(page, error, step);
        } catch (const std::exception& error) {
            step.capture.reset();
            if (!page.secondTry && page.renderFailure && PageFailure::worthASecondTry(page.renderFailure)) {
                step.kind = CrawlStep::Kind::deferred;
                step.outcome = PageOutcome{PageOutcome::Ending::deferred, page.reached, describe(error)};
                state_->defer(page.url);
                log(displayPath(page.url) + ": " + describe(error) + "; it is tried again at the end.");
            } else {
                log("Skipped " + page.url.absoluteString() + ": " + describe(error) +
                    (page.secondTry ? " (both tries failed)" : ""));
                step.outcome = PageOutcome{PageOutcome::Ending::failed, page.reached,
                                           describe(error) + (page.secondTry ? " (both tries failed)" : "")};
                if (!firstFailure_) firstFailure_.emplace(page.url, describe(error));
            }
        }
        // A page not captured gives its place under the page limit back.
        state_->finish(step);
        journal_->append(step);
    }

    /// "Capturing /about (3 of 12)": the page's place in hand-out order, so that pages that are
    /// skipped count too, and a second try keeps its page's number. The page in hand counts
    /// half, so that the bar is never empty while a page is being captured.
    void announcePage(const PageInFlight& page) {
        const auto total = std::max<std::int64_t>(state_->frontier().discoveredCount(), page.ordinal);
        setStep("Capturing " + displayPath(page.url) + (page.secondTry ? " again" : "") + " (" +
                    std::to_string(page.ordinal) + " of " + std::to_string(total) + ")",
                (static_cast<double>(page.ordinal) - 0.5) / static_cast<double>(total));
    }

    /// Hands queued pages to idle renderers. Only pages the frontier already holds go out,
    /// and every one of those a crawl of one page at a time would render too.
    void handOut(PageRenderPool& pool, std::deque<std::shared_ptr<PageInFlight>>& inFlight) {
        while (pool.idleCount() > 0) {
            job_.throwIfCancelled();
            auto url = state_->next();
            if (!url) return;
            ordinals_[*url] = ++handedOut_;
            start(pool, inFlight, std::make_shared<PageInFlight>(*url, false, handedOut_));
        }
    }

    static void start(PageRenderPool& pool, std::deque<std::shared_ptr<PageInFlight>>& inFlight,
                      std::shared_ptr<PageInFlight> page) {
        inFlight.push_back(page);
        pool.start([page](PageRenderer& renderer, std::stop_token stop) { renderInFlight(*page, renderer, stop); });
    }

    /// Once the frontier has run dry and every view is idle, the earliest page that ran into a
    /// bound gets its second try, alone; false when none waits.
    bool startRetry(PageRenderPool& pool, std::deque<std::shared_ptr<PageInFlight>>& inFlight) {
        auto url = state_->nextRetry();
        if (!url) return false;
        job_.throwIfCancelled();
        const auto known = ordinals_.find(*url);
        start(pool, inFlight,
              std::make_shared<PageInFlight>(*url, true, known == ordinals_.end() ? handedOut_ : known->second));
        return true;
    }

    void renderAll() {
        // One browser for every view; each page is a target in a browser context of its own.
        auto browser = std::make_shared<ChromiumBrowser>(options_.browser, job_.stopToken());
        auto snapshotTurns = std::make_shared<TakingTurns>();
        auto launch = [&](std::stop_token) {
            return PageRenderer::inBrowser(browser, options_.browser, options_.rendererTiming, snapshotTurns);
        };
        PageRenderPool pool(std::clamp(crawlOptions_.views, 1, CrawlOptions::maxViews), launch,
                            job_.stopToken());
        // However the loop ends, the pages' network activity ends with it.
        struct StopLoading {
            PageRenderPool& pool;
            ~StopLoading() { pool.stopLoading(); }
        } stopLoading{pool};

        std::deque<std::shared_ptr<PageInFlight>> inFlight;  // in hand-out order
        for (;;) {
            handOut(pool, inFlight);
            if (inFlight.empty() && !startRetry(pool, inFlight)) return;
            announcePage(*inFlight.front());
            pool.waitForFinished(job_.stopToken());
            // The detail line counts every settled page, also when several finish together.
            // An idle view takes a queued page before the pages are settled, and again after
            // each one, so it never waits for another page's tiles.
            while (!inFlight.empty() && inFlight.front()->done.load(std::memory_order_acquire)) {
                handOut(pool, inFlight);
                settle(*inFlight.front());
                inFlight.pop_front();
                if (!inFlight.empty()) announcePage(*inFlight.front());
            }
        }
    }

    void capturePages() {
        renderAll();
        auto captures = state_->takeCaptures();
        if (captures.empty()) {
            const auto failed = firstFailure_ ? std::optional(firstFailure_->first) : std::nullopt;
            const auto failure = firstFailure_ ? std::optional(firstFailure_->second) : std::nullopt;
            throw AppError(CaptureFailureText::noPagesCaptured(project_.sourceURL, failure, failed));
        }
        std::sort(captures.begin(), captures.end(),
                  [](const PageCapture& a, const PageCapture& b) { return a.path < b.path; });
        project_.captures = std::move(captures);
        findFiles();
        log("Captured " + std::to_string(project_.captures.size()) + " pages" +
            (files_.empty() ? "" : " and " + plural(static_cast<std::int64_t>(files_.size()), "file", "files")));
        project_.pagesOverLimit = state_->frontier().overLimitCount();
        if (project_.pagesOverLimit > 0)
            log(PageLimitText::reached(project_.pagesOverLimit));
    }

    /// The files of the site the crawl found: those its pages link to, and page addresses
    /// that answered with a file.
    void findFiles() {
        files_ = SiteFileLinks::fileLinks(project_.captures, project_.sourceURL);
        std::set<URL> known(files_.begin(), files_.end());
        for (const auto& file : state_->files())
            if (known.insert(file).second) files_.push_back(file);
    }

    /// A file's address as the log names it: its path on the site's own host.
    std::string fileName(const URL& file) const {
        return URLNormalizer::isSameSite(file, project_.sourceURL) ? displayPath(file) : file.absoluteString();
    }

    /// Names each file of the site that could not be downloaded, and each asset too large
    /// for a Pages site, with its reason: their links still lead to the old site.
    void logFailures(const AssetDownloadResult& result) {
        const std::set<URL> files(files_.begin(), files_.end());
        std::string failedFiles;
        std::int64_t assets = 0, fileCount = 0;
        for (const auto& url : result.failures) {
            if (!files.contains(url)) {
                ++assets;
                continue;
            }
            ++fileCount;
            const auto reason = result.reasons.find(url.absoluteString());
            failedFiles += (failedFiles.empty() ? "" : "; ") + fileName(url) +
                           (reason == result.reasons.end() ? "" : " (" + reason->second + ")");
        }
        if (assets > 0) log(std::to_string(assets) + " assets could not be downloaded");
        std::string large;
        for (const auto& url : result.tooLarge)
            if (!files.contains(url)) large += (large.empty() ? "" : ", ") + url.absoluteString();
        if (!large.empty())
            log("Not downloaded, as larger than the 25 MiB a file of a Pages site may have: " + large);
        if (fileCount > 0)
            log("Couldn't download " + plural(fileCount, "file", "files") + " of the site, so " +
                (fileCount == 1 ? "its link leads" : "their links lead") + " to the old site: " + failedFiles);
    }

    void downloadAssets() {
        std::vector<URL> all;
        for (const auto& capture : project_.captures) {
            all.insert(all.end(), capture.assetURLs.begin(), capture.assetURLs.end());
            // The sharing image and the icons the new site's head links to.
            if (capture.head)
                for (const auto& address : capture.head->downloadAddresses())
                    if (auto url = URL::parse(address)) all.push_back(std::move(*url));
        }
        all.insert(all.end(), files_.begin(), files_.end());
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
        logFailures(result);
        project_.assetMap = std::move(result.map);
        project_.failedAssets = std::move(result.failures);
    }

    JobContext& job_;
    Project project_;
    ProjectStore store_;
    const AppModelOptions& options_;
    CrawlOptions crawlOptions_;
    std::filesystem::path journalFile_;
    std::optional<CrawlState> state_;
    std::optional<StagedTiles> tiles_;
    std::optional<CrawlJournal> journal_;
    std::optional<std::pair<URL, std::string>> firstFailure_;  // the first page skipped, and why
    std::int64_t handedOut_ = 0;     // pages handed out so far, second tries aside
    std::map<URL, std::int64_t> ordinals_;  // each page's place in hand-out order
    std::vector<URL> files_;         // the files of the site to download with the assets
};

/// Tells the model whether the crawl left its journal to resume from: a cancelled or failed
/// crawl does, a saved one does not.
void noteJournal(JobContext& job, const ProjectStore& store, const UUID& id) {
    const auto kept = CrawlJournal::capturedPages(CrawlJournal::location(store, id));
    job.post([id, kept](FlowSink& model) { model.setInterruptedCrawl(id, kept); });
}

/// The fields the crawl owns, moved out of its result: all that goes to the main thread.
struct CrawledFields {
    SitePlatform platform;
    std::vector<PageCapture> captures;
    std::int64_t pagesOverLimit;
    std::map<std::string, std::string> assetMap;
    std::vector<URL> failedAssets;

    explicit CrawledFields(Project&& crawled)
        : platform(crawled.platform),
          captures(std::move(crawled.captures)),
          pagesOverLimit(crawled.pagesOverLimit),
          assetMap(std::move(crawled.assetMap)),
          failedAssets(std::move(crawled.failedAssets)) {}

    void applyTo(Project& project) const {
        project.platform = platform;
        project.captures = captures;
        project.pagesOverLimit = pagesOverLimit;
        project.assetMap = assetMap;
        project.failedAssets = failedAssets;
    }
};

}  // namespace

Job CrawlFlow::job() const {
    return {title, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::crawl};
}

void CrawlFlow::run(JobContext& job) const {
    auto found = job.onMain([&](FlowSink& model) { return std::pair(model.project(id_), model.store()); });
    if (!found.first) return;  // deleted meanwhile: nothing to do
    const ProjectStore& store = found.second;
    Crawl crawl(job, *found.first, store, job.options(), options_);
    // A cancelled or failed crawl keeps its journal and staged tiles for a resume.
    Project crawled = [&] {
        try {
            return crawl.run();
        } catch (...) {
            noteJournal(job, store, id_);
            throw;
        }
    }();
    const auto captured = crawled.captures.size();
    job.post([id = id_, crawled = std::make_shared<const CrawledFields>(std::move(crawled))](FlowSink& model) {
        model.update(id, ProjectField::platform | ProjectField::captures | ProjectField::assets,
                     [crawled](Project& project) { crawled->applyTo(project); });
        model.setEstimate(id, std::nullopt);
    });
    // The journal and the staged tiles stay until the captures they stand for are on disk, so
    // that a crawl whose save failed can be resumed without loading a page again.
    try {
        job.waitForSaves();
    } catch (const SaveError& error) {
        noteJournal(job, store, id_);
        throw SaveError("The " + std::to_string(captured) + " captured pages were not saved: " + error.description() +
                        ". They are kept in the crawl's journal: once there is room, resume the crawl to keep them.");
    }
    crawl.commitTiles();
    crawl.finishJournal();
    noteJournal(job, store, id_);
}

}  // namespace mossferry
