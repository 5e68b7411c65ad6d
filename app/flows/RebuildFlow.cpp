// The rebuild: the shared design, then every planned page, then the site folder. Runs on the
// job thread (the page calls on a task runner's threads) and reaches the model only through
// the job context.

#include "app/flows/RebuildFlow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "app/flows/BatchSending.h"
#include "app/flows/ClaudeFlows.h"
#include "app/flows/PaidAnswers.h"
#include "app/flows/SiteAssembly.h"
#include "app/model/ContentCheck.h"
#include "app/model/JobContext.h"
#include "core/claude/ModelPricing.h"
#include "core/common/Money.h"
#include "core/common/TaskRunner.h"
#include "core/rebuild/RebuildPlanner.h"
#include "core/rebuild/RebuildText.h"
#include "core/rebuild/Rebuilder.h"

namespace mossferry {

namespace {

constexpr std::size_t pagesInFlight = 3;
const std::string designKey{RebuildText::designKey};

struct PageJob {
    std::string path;
    std::string sourceHash;
    ClaudeRequest request;
    PageCapture capture;  ///< its title and description stay the page's
};

/// The outcome of one page call: the page and its usage, or the failure's description.
struct PageResult {
    std::string path;
    std::optional<BuiltPage> page;
    ClaudeUsage usage;
    std::string failure;
    std::string failureDetails;  ///< the technical text, for the log
    bool started = true;  ///< false: not sent, because the project could not be saved
};

/// A page Claude answered, and whether the answer is kept in the journal of paid answers.
struct Answered {
    BuiltPage page;
    bool kept;
};

std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

using Mutation = std::function<void(Project&)>;

class Rebuild {
public:
    Rebuild(JobContext& job, const ClaudeClient& client, Project project, ProjectStore store, bool forceAll,
            bool economy)
        : job_(job), client_(client), project_(std::move(project)), store_(std::move(store)),
          forceAll_(forceAll), economy_(economy), paid_(job, store_, project_.id) {}

    /// Runs the rebuild; when it fails or is stopped, the pages it had not started show again
    /// what they showed before it. Its paid answers stay in the journal until every save of
    /// them is confirmed.
    void run() {
        const auto before = job_.onMain([id = id()](FlowSink& model) {
            const auto* found = model.buildStatusOf(id);
            return found ? *found : std::map<std::string, BuildStatus>{};
        });
        try {
            runSteps();
            checkSaves();
            paid_.settle();
        } catch (...) {
            putBackUnstarted(before);
            settleQuietly();
            throw;
        }
    }

private:
    void runSteps() {
        plan_ = RebuildPlanner::plan(project_.captures, project_.builtPages, project_.design.has_value(), forceAll_);
        announce();
        if (plan_.needsDesign) {
            if (const PageCapture* home = ClaudeFlows::homePage(project_)) design(*home);
        }
        if (!project_.design) throw AppError("No design system available.");
        makeJobs();
        if (economy_) return sendBatch();
        job_.setStep("Rebuilding pages\u2026", 0.0);
        if (!jobs_.empty()) {
            setStatus(jobs_.front().path, BuildStatus::running(0));
            // Alone, so that it writes the shared prefix to the prompt cache for the others.
            apply(build(jobs_.front(), job_.stopToken()));
            // The model has taken the first result (and its save is done) before the check, so
            // that a stop asked for on seeing it, or a save that failed, starts no further call.
            checkSaves();
        }
        job_.throwIfCancelled();
        buildTheRest();
        checkSaves();
        finish();
    }

    /// The pages go to the service as a message batch; collecting its results is a job of its own.
    void sendBatch() {
        std::vector<BatchPageRequest> pages;
        for (const auto& job : jobs_) pages.push_back({job.path, job.sourceHash, job.request});
        if (!pages.empty()) BatchSending::send(job_, client_, id(), pages);
    }

    /// Fails the rebuild, saying what was kept, when a save of its project failed.
    void checkSaves() {
        try {
            job_.waitForSaves();
        } catch (const SaveError& error) {
            throw SaveError(whatWasKept(error.description()));
        }
    }

    /// The journal goes when the saves all went through; a stop or a failure leaves it else.
    void settleQuietly() noexcept {
        try {
            paid_.settle();
        } catch (...) {
        }
    }

    /// "Saved 16 of 24 rebuilt pages; 8 more were paid for and are kept …: <cause>", as the
    /// document now holds this run's answers.
    std::string whatWasKept(const std::string& cause) const {
        if (design_ && !designSaved()) {
            return std::string("Couldn't save the shared design Claude made; ") +
                   (design_->kept ? "it is kept in the project folder until an estimate or rebuild can save it: "
                                  : "it is lost: ") + cause;
        }
        std::string reason;
        const auto onDisk = store_.read(id(), reason);
        std::size_t saved = 0, kept = 0, lost = 0;
        for (const auto& answer : answered_) {
            const bool inDocument = onDisk && onDisk->builtPages.contains(answer.page.path) &&
                                    onDisk->builtPages.at(answer.page.path) == answer.page;
            (inDocument ? saved : answer.kept ? kept : lost) += 1;
        }
        std::string text = "Saved " + std::to_string(saved) + " of " + count(jobs_.size(), "rebuilt page", "rebuilt pages");
        if (kept > 0)
            text += "; " + std::to_string(kept) + (kept == 1 ? " more was paid for and is" : " more were paid for and are") +
                    " kept in the project folder until an estimate or rebuild can save " + (kept == 1 ? "it" : "them");
        if (lost > 0) text += "; " + std::to_string(lost) + (lost == 1 ? " paid for is lost" : " paid for are lost");
        if (notStarted_ > 0) text += "; " + count(notStarted_, "was", "were") + " not started";
        return text + ": " + cause;
    }

    bool designSaved() const {
        std::string reason;
        const auto onDisk = store_.read(id(), reason);
        return onDisk && onDisk->design == design_->design;
    }

    /// Every page still queued goes back to its status in `before`, or leaves the list.
    void putBackUnstarted(std::map<std::string, BuildStatus> before) {
        job_.post([id = id(), before = std::move(before)](FlowSink& model) {
            const auto* current = model.buildStatusOf(id);
            if (!current) return;
            auto statuses = withUnstartedPutBack(*current, before);
            if (statuses != *current) model.setBuildStatus(id, std::move(statuses));
        });
    }

    const UUID& id() const { return project_.id; }

    void setStatus(const std::string& key, BuildStatus status) {
        job_.post([id = id(), key, status = std::move(status)](FlowSink& model) {
            model.setBuildStatus(id, key, status);
        });
    }

    /// Applies `mutation` to the flow's copy and hands it to the model, which applies it to
    /// the project as it is there and saves that.
    Mutation change(const Mutation& mutation) {
        mutation(project_);
        return mutation;
    }

    void announce() {
        std::map<std::string, BuildStatus> statuses;
        if (plan_.needsDesign) statuses[designKey] = BuildStatus::queued();
        for (const auto& path : plan_.toBuild) statuses[path] = BuildStatus::queued();
        job_.post([id = id(), statuses = std::move(statuses)](FlowSink& model) {
            model.setBuildStatus(id, statuses);
            model.setStage(id, Stage::rebuild);
        });
    }

    /// Streaming progress of `key`, coalesced: never replaces a final status, and is dropped
    /// once the project's status map is gone.
    ClaudeClient::Progress progressOf(const std::string& key) {
        return [this, key](std::int64_t chars) {
            job_.coalesce("status " + key, [id = id(), key, chars](FlowSink& model) {
                const auto* statuses = model.buildStatusOf(id);
                if (!statuses) return;
                auto current = statuses->find(key);
                if (current != statuses->end() && current->second.isFinal()) return;
                model.setBuildStatus(id, key, BuildStatus::running(chars));
            });
        };
    }

    void design(const PageCapture& home) {
        setStatus(designKey, BuildStatus::running(0));
        job_.setStep("Designing the shared look from the home page\u2026", std::nullopt);
        ClaudeResult result;
        DesignSystem design;
        try {
            auto request = ClaudeFlows::designRequest(project_, store_, home);
            result = client_.send(request.system, request.messages, request.schema, ClaudeFlows::maxTokens,
                                  job_.stopToken(), progressOf(designKey));
            design = Rebuilder::parseDesign(result.text);
        } catch (const std::exception& error) {
            setStatus(designKey, BuildStatus::failed(describe(error)));
            throw;
        }
        design_ = KeptDesign{design, paid_.keep({design, std::nullopt, result.usage})};
        auto mutation = change([design = std::move(design), usage = result.usage](Project& p) {
            p.design = design;
            p.totalUsage += usage;
        });
        job_.post([id = id(), mutation, fallback = result.usedFallback](FlowSink& model) {
            if (fallback) model.appendLog("Design step was answered by a fallback model");
            model.update(id, ProjectField::design | ProjectField::usage, mutation);
            model.setBuildStatus(id, designKey, BuildStatus::done());
        });
        // No page is paid for while the design it is made with is not saved.
        try {
            checkSaves();
        } catch (const SaveError& error) {
            setStatus(designKey, BuildStatus::failed(error.description()));
            throw;
        }
    }

    void makeJobs() {
        auto byPath = ClaudeFlows::capturesByPath(project_);
        for (const auto& path : plan_.toBuild) {
            auto found = byPath.find(path);
            if (found == byPath.end()) continue;
            const PageCapture& page = *found->second;
            jobs_.push_back({path, page.contentHash(),
                             ClaudeFlows::pageRequest(project_, store_, page, *project_.design), page});
        }
    }

    /// One page call; its failure is a result, never an exception.
    PageResult build(const PageJob& page, std::stop_token stop) {
        try {
            auto result = client_.send(page.request.system, page.request.messages, page.request.schema,
                                       ClaudeFlows::maxTokens, stop, progressOf(page.path));
            return {page.path,
                    Rebuilder::keepingOriginalHead(Rebuilder::parsePage(result.text, page.path, page.sourceHash),
                                                   page.capture),
                    result.usage, {}, {}};
        } catch (const std::exception& error) {
            return {page.path, std::nullopt, {}, describe(error), detailsOf(error)};
        }
    }

    void apply(const PageResult& result) {
        if (!result.started) {
            ++notStarted_;
            setStatus(result.path, BuildStatus::failed(result.failure));
            return;
        }
        ++done_;
        const auto total = jobs_.size();
        job_.setStep("Rebuilt " + std::to_string(done_) + " of " + std::to_string(total) + " pages",
                     static_cast<double>(done_) / static_cast<double>(std::max<std::size_t>(total, 1)));
        if (!result.page) {
            job_.post([id = id(), result](FlowSink& model) {
                model.setBuildStatus(id, result.path, BuildStatus::failed(result.failure));
                model.appendLog(result.path + " failed: " + result.failure +
                                (result.failureDetails.empty() ? "" : " [" + result.failureDetails + "]"));
            });
            return;
        }
        answered_.push_back({*result.page, paid_.keep({std::nullopt, *result.page, result.usage})});
        auto mutation = change([path = result.path, page = *result.page, usage = result.usage](Project& p) {
            p.builtPages[path] = page;
            p.totalUsage += usage;
        });
        job_.post([id = id(), path = result.path, mutation](FlowSink& model) {
            model.setBuildStatus(id, path, BuildStatus::done());
            model.update(id, ProjectField::builtPages | ProjectField::usage, mutation);
        });
        // Once a save has failed, no further call is paid for; those in flight still land.
        if (job_.saveFailure()) savesFailing_ = true;
    }

    /// The pages after the first, at most `pagesInFlight` at once; results are applied one
    /// at a time in plan order, and a stop lets the calls in flight end but starts no more.
    void buildTheRest() {
        TaskRunner<PageResult> runner(pagesInFlight, job_.stopToken());
        for (std::size_t i = 1; i < jobs_.size(); ++i)
            runner.submit([this, &page = jobs_[i]](std::stop_token stop) {
                if (savesFailing_)
                    return PageResult{page.path, std::nullopt, {}, "Not rebuilt: the project couldn't be saved", {}, false};
                setStatus(page.path, BuildStatus::running(0));
                return build(page, stop);
            });
        while (auto result = runner.next()) apply(*result);
    }

    void finish() {
        const std::vector<std::string> removed = plan_.removed;
        auto mutation = change([removed](Project& p) {
            for (const auto& path : removed) p.builtPages.erase(path);
        });
        const auto files = SiteAssembly::write(project_, plan_.removed, store_, job_.stopToken());
        auto report = ContentCheck::ofWrittenSite(project_, files, store_);
        const std::string usage = Money::dollars(claudeSpend(project_.totalUsage, project_.batchUsage));
        job_.post([id = id(), mutation, usage, anyRemoved = !removed.empty(),
                   report = std::move(report)](FlowSink& model) {
            if (anyRemoved) model.update(id, ProjectField::builtPages, mutation);
            model.setEstimate(id, std::nullopt);
            model.appendLog("Rebuild finished. Claude usage so far: " + usage);
            model.appendLog(report.logLine());
            model.setReport(id, report);
        });
        job_.throwIfCancelled();
    }

    /// The design Claude made in this run, and whether it is kept in the journal.
    struct KeptDesign {
        DesignSystem design;
        bool kept;
    };

    JobContext& job_;
    const ClaudeClient& client_;
    Project project_;
    ProjectStore store_;
    bool forceAll_;
    bool economy_;
    PaidAnswers paid_;
    RebuildPlan plan_;
    std::vector<PageJob> jobs_;
    std::size_t done_ = 0;
    std::optional<KeptDesign> design_;
    std::vector<Answered> answered_;      // in the order they were applied
    std::size_t notStarted_ = 0;
    std::atomic<bool> savesFailing_ = false;  // read by the runner's threads
};

}  // namespace

bool RebuildFlow::start(FlowSink& model, const UUID& id, bool economy) {
    if (!model.estimateOf(id)) return false;
    return model.runJob(RebuildFlow(id, economy).job(), {});
}

Job RebuildFlow::job() const {
    return {title, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::rebuild};
}

void RebuildFlow::run(JobContext& job) const {
    auto found = ClaudeFlows::snapshot(job, id_);
    if (!found.estimate || !found.project) return;
    // What an earlier run paid for is saved before anything is planned, so it is never paid twice.
    PaidAnswers(job, found.store, id_).takeInEarlier(*found.project);
    // Pages a batch is still rebuilding would be overwritten by its results.
    if (!found.project->pendingBatches.empty())
        throw AppError("An economy rebuild of this project is still waiting for its results: collect or cancel it first.");
    ClaudeClient client = ClaudeFlows::makeClient(job.options());
    Rebuild(job, client, std::move(*found.project), found.store, found.estimate->forceAll, economy_).run();
}

}  // namespace mossferry
