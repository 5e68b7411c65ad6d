#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/BuildStatus.h"
#include "app/CrawlOptions.h"
#include "app/EstimateInfo.h"
#include "app/JobContext.h"
#include "app/JobState.h"
#include "app/PageRenderer.h"
#include "app/Stage.h"
#include "core/claude/ClaudeClient.h"
#include "core/common/Settings.h"
#include "core/net/HTTPTransport.h"
#include "core/project/Keychain.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "platform/MainQueue.h"

namespace mossferry {

/// The fields of the model that observers hear about.
enum class ModelField {
    projects, selectedID, stages, estimates, buildStatus, previewReload, job, log, errorMessage
};

/// The one object that every front end reads and drives: the project list, each project's
/// stage, the single running job, the log and the alert. It lives on the main thread; its
/// job runs on one worker thread and reaches back only through `JobContext::onMain`.
class AppModel {
public:
    using Work = std::function<void(JobContext&)>;
    using Observer = std::function<void(ModelField)>;

    struct Options {
        /// Opens the projects folder; the default is the user's data folder.
        std::function<ProjectStore()> openStore = [] { return ProjectStore::appDefault(); };
        /// Where projects go for this run when the projects folder cannot be opened.
        std::filesystem::path fallbackRoot = std::filesystem::temp_directory_path() / "Mossferry";
        /// Every request the flows make themselves. Tests pass one whose host map points at
        /// their loopback fakes.
        std::shared_ptr<HTTPTransport> transport = sharedTransport();
        /// The crawl's browser; tests add host-resolver rules for their fixture sites.
        WebViewOptions browser{};
        PageRenderer::Timing rendererTiming{};
        /// Reads a stored credential; tests pass their own keys instead of the keychain's.
        std::function<std::optional<std::string>(Keychain::Key)> readCredential = Keychain::get;
        /// The Anthropic API base address; tests point it at their loopback fake.
        std::string anthropicBaseURL = Settings::anthropicBaseURL;
        /// The pause between retries of the Claude and Cloudflare clients; tests pass one that
        /// returns at once.
        std::shared_ptr<Sleeper> retrySleeper = MonotonicSleeper::shared();
        /// The Cloudflare API base address with "/client/v4"; tests point it at their loopback fake.
        std::string cloudflareAPIBase = Settings::cloudflareAPIBase;
    };

    /// The process-wide production transport, as a shared pointer that owns nothing.
    static std::shared_ptr<HTTPTransport> sharedTransport();

    static constexpr std::size_t logLimit = 500;

    explicit AppModel(MainQueue& queue) : AppModel(queue, Options{}) {}
    AppModel(MainQueue& queue, Options options);
    /// Stops the running job and waits for it; its pending calls to the main thread end
    /// with `CancellationError`.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    const ProjectStore& store() const { return store_; }
    const std::vector<Project>& projects() const { return projects_; }
    /// The folders the start-up load left out because their document could not be read.
    const std::vector<ProjectStore::SkippedFolder>& skippedFolders() const { return skippedFolders_; }
    std::optional<UUID> selectedID() const { return selectedID_; }
    const std::optional<JobState>& job() const { return job_; }
    const std::vector<std::string>& log() const { return log_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    std::int64_t previewReload() const { return previewReload_; }
    const std::map<UUID, EstimateInfo>& estimates() const { return estimates_; }
    const std::map<UUID, std::map<std::string, BuildStatus>>& buildStatus() const {
        return buildStatus_;
    }
    bool isJobRunning() const { return job_.has_value(); }

    std::optional<Project> selectedProject() const;
    std::optional<Project> project(const UUID& id) const;
    Stage stage(const UUID& id) const;

    void select(std::optional<UUID> id);
    void setStage(const UUID& id, Stage stage);
    void setEstimate(const UUID& id, std::optional<EstimateInfo> estimate);
    void setBuildStatus(const UUID& id, std::map<std::string, BuildStatus> statuses);
    void setBuildStatus(const UUID& id, const std::string& key, BuildStatus status);
    void raisePreviewReload();
    void setErrorMessage(std::optional<std::string> message);
    void dismissError() { setErrorMessage(std::nullopt); }

    /// Replaces the project with the same id in place, or inserts it at the front, then
    /// writes its document. A failed write becomes the alert; the list keeps the new value.
    void save(const Project& project);
    /// Removes the project's folder (errors ignored) and the project; moves the selection on.
    void remove(const UUID& id);
    /// Appends "[HH:MM:SS] message", keeping at most `logLimit` lines.
    void appendLog(const std::string& message);
    /// Adds a new project for a normalised address, selects it and shows its crawl stage.
    void createProject(const URL& sourceURL, std::int64_t pageLimit);

    /// The crawl of one project, as a job's work: platform, sitemap, every page with its
    /// tiles, every asset; saves once at the end and moves the project to the estimate stage.
    /// Each settled page is journalled in the project folder as it completes, so that an
    /// interrupted crawl can be resumed; the journal goes once the crawl is saved.
    Work crawlWork(const UUID& id, CrawlOptions crawlOptions = {});
    /// Starts the crawl as the job "Crawling site".
    void crawl(const UUID& id, CrawlOptions crawlOptions = {}) {
        runJob("Crawling site", crawlWork(id, crawlOptions));
    }
    /// Whether the project has the journal of an interrupted crawl to resume.
    bool hasInterruptedCrawl(const UUID& id) const;

    /// The Claude client of one job, with the Anthropic key read afresh; throws the
    /// missing-key `ClaudeError` when no key (or an empty one) is stored.
    ClaudeClient makeClaudeClient() const;
    /// The estimate as a job's work: plans the rebuild, counts its tokens for free and stores
    /// the plan and the cost range in `estimates`.
    Work estimateWork(const UUID& id, bool forceAll);
    /// Starts the estimate as the job "Estimating cost".
    void estimateCost(const UUID& id, bool forceAll) {
        runJob("Estimating cost", estimateWork(id, forceAll));
    }
    /// The rebuild as a job's work: the shared design when needed, then the planned pages
    /// (the first alone, then at most 3 at once), each saved as it arrives; then the site.
    /// Ends quietly when the project has no estimate by the time it starts.
    Work rebuildWork(const UUID& id);
    /// Starts the rebuild as the job "Rebuilding with Claude"; does nothing without an estimate.
    void rebuildSite(const UUID& id);
    /// One rebuilt page sent back to Claude with the owner's instruction, as a job's work.
    Work reviseWork(const UUID& id, std::string path, std::string instruction);
    /// Starts the revision as the job "Revising " + path.
    void revisePage(const UUID& id, const std::string& path, const std::string& instruction) {
        runJob("Revising " + path, reviseWork(id, path, instruction));
    }
    /// Writes the project's site folder from its design and rebuilt pages, deleting the
    /// pages of `removedPaths`; does nothing without a design. Throws the write's error.
    /// Callable from a job's thread: it reads nothing of the model but its store.
    void assembleSite(const Project& project, const std::vector<std::string>& removedPaths) const;
    /// Where the rebuilt site will be public: the project's Pages address when the source is
    /// on a builder's shared domain or below a sub-path, else the source host at the root.
    static std::optional<URL> publicBaseURL(const Project& project);

    /// A stored credential as the flows read it (the keychain unless the options replace it).
    std::optional<std::string> credential(Keychain::Key key) const { return options_.readCredential(key); }
    /// Why a deploy of `project` would be refused before any request (no Cloudflare account
    /// ID or API token stored, then an invalid Pages project name), or nothing.
    std::optional<std::string> deployRefusal(const Project& project) const;
    /// The deploy as a job's work: the checks above, the site folder rewritten from the
    /// project, the Pages project made sure of, the contact-form settings stored on it, the
    /// changed files uploaded, and the deployment's two addresses saved on the project.
    Work deployWork(const UUID& id);
    /// Starts the deploy as the job "Deploying to Cloudflare Pages".
    void deploySite(const UUID& id) { runJob("Deploying to Cloudflare Pages", deployWork(id)); }
    /// Copies the project's site folder unchanged into a new subfolder of `folder`: its
    /// `exportFolderName` + "-site", or "-site-2", "-site-3"... when taken. Runs at once, not
    /// as a job, and logs nothing. Returns the copy's path; a failure sets the alert
    /// "Export failed: " + description and returns nothing, as an unknown project does.
    std::optional<std::filesystem::path> exportSite(const UUID& id, const std::filesystem::path& folder);
    /// One plain folder name made of a Pages project name, whatever the user typed: no
    /// separators or control characters, no leading dots or dashes, at most 200 bytes;
    /// "site" when nothing is left. A valid Pages project name comes back unchanged.
    static std::string exportFolderName(std::string_view projectName);

    /// Starts `work` as the single job; does nothing while a job runs.
    void runJob(const std::string& title, Work work);
    /// Asks the running job to stop; it ends at its next cancellation check.
    void cancelJob();

    /// Calls `observer` after every change, until `unobserve` with the returned id.
    std::size_t observe(Observer observer);
    void unobserve(std::size_t id) { observers_.erase(id); }

    // Called on the main thread by `JobContext`.
    void setJobDetail(std::string detail);
    void setJobProgress(std::optional<double> progress);

private:
    void changed(ModelField field);
    void finishJob(std::exception_ptr failure);

    Options options_;
    MainQueue& queue_;
    std::shared_ptr<MainGate> gate_ = std::make_shared<MainGate>();
    ProjectStore store_;
    std::vector<Project> projects_;
    std::vector<ProjectStore::SkippedFolder> skippedFolders_;
    std::optional<UUID> selectedID_;
    std::map<UUID, Stage> stages_;
    std::map<UUID, EstimateInfo> estimates_;
    std::map<UUID, std::map<std::string, BuildStatus>> buildStatus_;
    std::int64_t previewReload_ = 0;
    std::optional<JobState> job_;
    std::vector<std::string> log_;
    std::optional<std::string> errorMessage_;
    std::map<std::size_t, Observer> observers_;
    std::size_t nextObserverID_ = 0;
    std::optional<std::jthread> task_;
};

}  // namespace mossferry
