// The audit of the rebuilt pages against their originals. Runs on the job thread, with the
// measuring views on threads of their own, and reaches the model only through the job context.

#include "app/flows/AuditFlow.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/model/FlowSink.h"
#include "app/model/JobContext.h"
#include "app/preview/PreviewServer.h"
#include "core/capture/ScreenLikeness.h"
#include "core/common/FileSystem.h"
#include "core/site/AuditSummary.h"
#include "core/site/MigrationReport.h"
#include "core/site/SitePages.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

/// The first screens are kept this wide: enough to see the page, small beside the tiles.
constexpr int screenWidth = 540;

struct Snapshot {
    std::optional<Project> project;
    ProjectStore store;
};

struct PageToAudit {
    std::string path;
    URL original;
    URL rebuilt;
    std::string captureHash, rebuiltHash;
    std::string fileStem;  ///< names the page's screens in the captures folder
};

/// One side of a page at one size, with its screen as the browser took it.
struct MeasuredSide {
    LoadMeasurement measurement;
    std::optional<std::string> screenPNG;
};

/// A page as a view measured it, or why it could not.
struct MeasuredPage {
    std::size_t index = 0;
    MeasuredSide phoneOriginal, phoneRebuilt, desktopOriginal, desktopRebuilt;
    std::string failure;  ///< empty when measured
};

/// One view: a measurer for each side at each size, pages of the one browser.
struct AuditView {
    std::unique_ptr<LoadMeasurer> phoneOriginal, phoneRebuilt, desktopOriginal, desktopRebuilt;

    AuditView(const std::shared_ptr<ChromiumBrowser>& browser, const WebViewOptions& base,
              const LoadMeasurer::Timing& timing)
        : phoneOriginal(LoadMeasurer::inBrowser(browser, base, AuditViewport::phone(), false, timing)),
          phoneRebuilt(LoadMeasurer::inBrowser(browser, base, AuditViewport::phone(), true, timing)),
          desktopOriginal(LoadMeasurer::inBrowser(browser, base, AuditViewport::desktop(), false, timing)),
          desktopRebuilt(LoadMeasurer::inBrowser(browser, base, AuditViewport::desktop(), true, timing)) {}

    MeasuredPage measure(const PageToAudit& page, std::size_t index, std::stop_token stop) {
        MeasuredPage measured;
        measured.index = index;
        const auto side = [&](LoadMeasurer& measurer, const URL& url) {
            auto result = measurer.measure(url, stop);
            return MeasuredSide{std::move(result.measurement), std::move(result.screenPNG)};
        };
        try {
            // Each side is loaded just before the other at the same size, so that both meet
            // the machine and the network in the same state.
            measured.phoneOriginal = side(*phoneOriginal, page.original);
            measured.phoneRebuilt = side(*phoneRebuilt, page.rebuilt);
            measured.desktopOriginal = side(*desktopOriginal, page.original);
            measured.desktopRebuilt = side(*desktopRebuilt, page.rebuilt);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            measured.failure = describe(error);
        }
        return measured;
    }
};

/// The pages measured so far, handed from the views to the job thread.
class Finished {
public:
    void add(MeasuredPage page) {
        {
            std::lock_guard lock(mutex_);
            pages_.push_back(std::move(page));
        }
        changed_.notify_all();
    }
    /// The next measured page; throws `CancellationError` on a stop.
    MeasuredPage take(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return !pages_.empty(); })) throw CancellationError();
        auto page = std::move(pages_.front());
        pages_.pop_front();
        return page;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<MeasuredPage> pages_;
};

std::string fileStemFor(const std::string& path, std::size_t index) {
    std::string stem = "audit-" + std::to_string(index);
    for (const char c : path)
        if (std::isalnum(static_cast<unsigned char>(c))) stem += c;
        else if (stem.back() != '-') stem += '-';
    return stem;
}

std::vector<PageToAudit> pagesToAudit(const Project& project, const std::string& base) {
    std::vector<std::string> paths;
    for (const auto& [path, page] : project.builtPages) paths.push_back(path);
    const SitePages layout(paths, project.captures);
    std::vector<PageToAudit> pages;
    for (const auto& capture : project.captures) {
        const auto built = project.builtPages.find(capture.path);
        if (built == project.builtPages.end()) continue;
        // A public address is percent-encoded, so that it always parses behind the server's.
        const auto rebuilt = URL::parse(base + layout.publicAddress(capture.path));
        if (!rebuilt) throw AppError("The address of the rebuilt " + capture.path + " could not be made.");
        pages.push_back({capture.path, capture.url, *rebuilt, capture.contentHash(), built->second.contentHash(),
                         fileStemFor(capture.path, pages.size())});
    }
    return pages;
}

std::string lcpText(const std::optional<double>& milliseconds) {
    return milliseconds ? AuditSummary::seconds(*milliseconds) : "unknown";
}

/// "Audited /about: phone 1.2 MB → 310 KB, LCP 3.2 s → 1.1 s, accessibility issues 5 → 0"
std::string pageLine(const std::string& path, const PageAudit& audit) {
    const auto& phone = audit.phone;
    return "Audited " + path + ": phone " + MigrationReport::byteSize(phone.original.totalBytes()) + " \u2192 " +
           MigrationReport::byteSize(phone.rebuilt.totalBytes()) + ", LCP " +
           lcpText(phone.original.lcpMilliseconds) + " \u2192 " + lcpText(phone.rebuilt.lcpMilliseconds) +
           ", accessibility issues " + std::to_string(phone.original.findings.size()) + " \u2192 " +
           std::to_string(phone.rebuilt.findings.size());
}

/// Runs the views on their threads until every page is measured or a stop comes.
class AuditRun {
public:
    AuditRun(JobContext& job, const Snapshot& found, std::vector<PageToAudit> pages, const AuditOptions& options)
        : job_(job), store_(found.store), id_(found.project->id), pages_(std::move(pages)), options_(options),
          forwardStop_(job.stopToken(), [this] { stop_.request_stop(); }) {}

    /// The pages that could not be measured, with their reasons.
    std::vector<std::string> run() {
        auto browser = std::make_shared<ChromiumBrowser>(job_.options().browser, job_.stopToken());
        const int views = std::clamp(options_.views, 1, CrawlOptions::maxViews);
        std::vector<std::jthread> threads;
        // However the job thread leaves, the views stop and are joined before the browser goes.
        struct StopViews {
            std::stop_source& stop;
            std::vector<std::jthread>& threads;
            ~StopViews() {
                stop.request_stop();
                threads.clear();
            }
        } stopping{stop_, threads};
        for (int i = 0; i < std::min<int>(views, static_cast<int>(pages_.size())); ++i)
            threads.emplace_back([this, browser] { serve(browser); });
        std::vector<std::string> failures;
        for (std::size_t done = 0; done < pages_.size(); ++done) {
            auto measured = finished_.take(job_.stopToken());
            const auto& page = pages_[measured.index];
            if (measured.failure.empty()) keep(page, measured);
            else {
                failures.push_back(page.path + ": " + measured.failure);
                job_.post([line = "Couldn't audit " + page.path + ": " + measured.failure](FlowSink& model) {
                    model.appendLog(line);
                });
            }
            job_.setStep("Audited " + std::to_string(done + 1) + " of " + std::to_string(pages_.size()) + " pages",
                         static_cast<double>(done + 1) / static_cast<double>(pages_.size()));
        }
        return failures;
    }

private:
    void serve(const std::shared_ptr<ChromiumBrowser>& browser) {
        AuditView view(browser, job_.options().browser, options_.timing);
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                if (next_ >= pages_.size() || stop_.stop_requested()) return;
                index = next_++;
            }
            try {
                finished_.add(view.measure(pages_[index], index, stop_.get_token()));
            } catch (const CancellationError&) {
                return;
            }
        }
    }

    /// The side's screen written beside the capture tiles; its file name, or empty when none was taken.
    std::string writeScreen(const MeasuredSide& side, const std::string& name) const {
        if (!side.screenPNG) return {};
        const auto jpeg = ScreenLikeness::jpeg(*side.screenPNG, screenWidth);
        if (!jpeg) return {};
        const fs::path folder = store_.capturesDirectory(id_);
        store_.files().createFolders(folder);
        store_.files().writeAtomically(folder / name, *jpeg, FileSystem::Durability::atomicOnly);
        return name;
    }

    ViewportAudit viewportAudit(const MeasuredSide& original, const MeasuredSide& rebuilt, const std::string& stem) const {
        ViewportAudit audit{original.measurement, rebuilt.measurement, std::nullopt};
        audit.original.screenFile = writeScreen(original, stem + "-original.jpg");
        audit.rebuilt.screenFile = writeScreen(rebuilt, stem + "-rebuilt.jpg");
        if (original.screenPNG && rebuilt.screenPNG)
            audit.likeness = ScreenLikeness::compare(*original.screenPNG, *rebuilt.screenPNG);
        return audit;
    }

    void keep(const PageToAudit& page, const MeasuredPage& measured) {
        PageAudit audit{std::chrono::system_clock::now(), page.captureHash, page.rebuiltHash,
                        viewportAudit(measured.phoneOriginal, measured.phoneRebuilt, page.fileStem + "-phone"),
                        viewportAudit(measured.desktopOriginal, measured.desktopRebuilt, page.fileStem + "-desktop")};
        auto line = pageLine(page.path, audit);
        job_.post([id = id_, path = page.path, audit = std::move(audit), line = std::move(line)](FlowSink& model) {
            // The writer applies the change again later: it owns its copy.
            model.update(id, ProjectField::captures, [path, audit](Project& project) {
                for (auto& capture : project.captures)
                    if (capture.path == path && capture.contentHash() == audit.captureHash) capture.audit = audit;
            });
            model.appendLog(line);
        });
    }

    JobContext& job_;
    const ProjectStore& store_;
    UUID id_;
    std::vector<PageToAudit> pages_;
    AuditOptions options_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    Finished finished_;
};

}  // namespace

Job AuditFlow::job() const {
    return {title, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::audit};
}

void AuditFlow::run(JobContext& job) const {
    auto found = job.onMain([id = id_](FlowSink& model) { return Snapshot{model.project(id), model.store()}; });
    if (!found.project) return;
    const fs::path site = found.store.siteDirectory(id_);
    if (found.project->builtPages.empty() || !fs::is_directory(site))
        throw AppError("Nothing to audit yet: rebuild the site first.");
    PreviewServer server(site);
    std::string base = server.address();
    if (base.ends_with('/')) base.pop_back();
    auto pages = pagesToAudit(*found.project, base);
    job.setStep("Auditing " + std::to_string(pages.size()) + " pages\u2026", 0.0);
    const auto failures = AuditRun(job, found, std::move(pages), options_).run();
    job.waitForSaves();
    const auto summary = job.onMain([id = id_](FlowSink& model) {
        const auto project = model.project(id);
        return project ? AuditSummary::of(*project) : std::nullopt;
    });
    if (summary) job.post([line = summary->sentence()](FlowSink& model) { model.appendLog(line); });
    if (!failures.empty())
        throw AppError(std::to_string(failures.size()) + (failures.size() == 1 ? " page" : " pages") +
                       " could not be audited (the log says why); the others are saved. Run the audit again.");
}

}  // namespace mossferry
