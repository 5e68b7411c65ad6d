// Collecting an economy rebuild: waits for the project's message batches on the job thread,
// then takes in their results one batch at a time, reaching the model only through the job
// context.

#include "app/flows/BatchCollectFlow.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "app/flows/ClaudeFlows.h"
#include "app/model/ContentCheck.h"
#include "app/flows/SiteAssembly.h"
#include "app/model/JobContext.h"
#include "app/model/SaveError.h"
#include "core/claude/BatchClient.h"
#include "core/claude/ModelPricing.h"
#include "core/common/Money.h"
#include "core/rebuild/RebuildPlanner.h"
#include "core/rebuild/Rebuilder.h"

namespace mossferry {

namespace {

// localtime_r fills the caller's own struct, where std::localtime would share one static buffer
// between threads.
std::tm localTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

std::string clock(const std::tm& parts) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
}

/// What one batch's results do to the project, gathered before anything is saved.
struct Intake {
    std::map<std::string, BuiltPage> pages;
    // Counts every result the batch returned, also those whose page ends up in failures.
    ClaudeUsage usage;
    std::map<std::string, std::string> failures;  ///< path → why it was not saved
};

// Works on its own copy of the project: each change is written as a function that is applied to
// the copy here and posted to the model, so finish() sees the pages just collected without reading
// the model again. One instance serves one run, as the counters are not reset.
class Collect {
public:
    Collect(JobContext& job, const BatchClient& batches, Project project, ProjectStore store,
            BatchCollectFlow::Progress onProgress)
        : job_(job), batches_(batches), project_(std::move(project)), store_(std::move(store)),
          onProgress_(std::move(onProgress)) {}

    // In check mode a batch still running is passed over and the ended ones are saved; the site is
    // written only when none was passed over. With three batches of which one is running, two are
    // taken in and finish() is left to a later run. The other modes block in collect() until each
    // batch has ended.
    void run(BatchCollectFlow::Mode mode) {
        if (project_.pendingBatches.empty())
            throw AppError("No economy rebuild is waiting for this project: start one with an estimate first.");
        announce(mode);
        if (mode == BatchCollectFlow::Mode::cancel) cancelAll();
        bool waiting = false;
        // Goes over a copy because save() erases the finished record from project_.pendingBatches,
        // which would invalidate both the loop and the pending reference still in use.
        for (const PendingBatch& pending : std::vector<PendingBatch>(project_.pendingBatches)) {
            if (mode == BatchCollectFlow::Mode::check && !hasEnded(pending)) {
                waiting = true;
                continue;
            }
            collect(pending);
        }
        if (!waiting) finish();
    }

private:
    const UUID& id() const { return project_.id; }

    void announce(BatchCollectFlow::Mode mode) {
        std::map<std::string, BuildStatus> statuses;
        for (const auto& pending : project_.pendingBatches)
            for (const auto& page : pending.pages) statuses[page.path] = BuildStatus::queued();
        // A look now and then leaves the user on the stage they chose.
        const bool showStage = mode != BatchCollectFlow::Mode::check;
        job_.post([id = id(), statuses = std::move(statuses), showStage](FlowSink& model) {
            const auto* found = model.buildStatusOf(id);
            auto merged = found ? *found : std::map<std::string, BuildStatus>{};
            // A row already queued keeps the status it has; any other row, or a missing one,
            // becomes queued.
            for (const auto& [path, status] : statuses)
                if (!merged.contains(path) || merged[path].kind != BuildStatus::Kind::queued) merged[path] = status;
            model.setBuildStatus(id, std::move(merged));
            if (showStage) model.setStage(id, Stage::rebuild);
        });
    }

    void cancelAll() {
        for (const auto& pending : project_.pendingBatches) {
            // Asked first, so that a batch that has already ended gets no cancel request. The
            // cancel is not waited for here: collect() then polls until the batch has ended and
            // reads what it answered.
            const MessageBatch batch = batches_.retrieve(pending.id, job_.stopToken());
            if (batch.status == MessageBatch::Status::ended) continue;
            batches_.cancel(pending.id, job_.stopToken());
            job_.post([id = pending.id](FlowSink& model) { model.appendLog("Cancelled economy batch " + id); });
        }
    }

    /// Whether the batch has ended; if not, the log says how far it is.
    bool hasEnded(const PendingBatch& pending) {
        const MessageBatch batch = batches_.retrieve(pending.id, job_.stopToken());
        if (batch.status == MessageBatch::Status::ended) return true;
        job_.post([line = BatchCollectFlow::progressLine(batch.counts, pending.createdAt, pending.expiresAt),
                   onProgress = onProgress_](FlowSink& model) {
            model.appendLog(line);
            if (onProgress) onProgress(line);
        });
        return false;
    }

    void collect(const PendingBatch& pending) {
        job_.setStep(BatchCollectFlow::progressLine({.processing = std::int64_t(pending.pages.size())},
                                                    pending.createdAt, pending.expiresAt),
                     0.0);
        batches_.waitUntilEnded(pending.id, [&](const MessageBatch& batch) {
            // At least 1, so that a batch with no counts doesn't divide by zero. With 200 requests
            // and 50 still processing the bar stands at 150 / 200 = 0.75.
            const double total = static_cast<double>(std::max<std::int64_t>(batch.counts.total(), 1));
            job_.setStep(BatchCollectFlow::progressLine(batch.counts, pending.createdAt, pending.expiresAt),
                         static_cast<double>(batch.counts.total() - batch.counts.processing) / total);
        }, job_.stopToken());
        job_.setStep("Reading the economy rebuild's results\u2026", std::nullopt);
        Intake intake = read(pending);
        save(pending, std::move(intake));
    }

    // Matches results to pages by custom ID, not by position. Each page is dropped from the index
    // once its result is taken, so a repeated ID saves nothing and whatever is left at the end had
    // no result. The index points into pending.pages and captures into project_, so neither may
    // change while this runs.
    Intake read(const PendingBatch& pending) {
        std::map<std::string, const BatchedPage*> byID;
        for (const auto& page : pending.pages) byID[page.customID] = &page;
        Intake intake;
        auto captures = ClaudeFlows::capturesByPath(project_);
        batches_.results(pending.id, [&](BatchResult entry) {
            // Added before the match, so tokens count even when the page is then refused or
            // unknown.
            intake.usage += entry.usage;
            auto page = byID.find(entry.customID);
            if (page == byID.end()) return;  // not a request of ours: nothing to save
            take(intake, *page->second, captures, entry);
            byID.erase(page);
        }, job_.stopToken());
        for (const auto& [customID, page] : byID)
            intake.failures[page->path] = "The batch gave no result for this page; rebuild it again.";
        return intake;
    }

    // The checks run in order: the capture must exist before its hash can be compared, and the
    // hash must match before the answer is looked at. Each refusal goes to failures, which save()
    // only reports, so the built page the project already has stays.
    static void take(Intake& intake, const BatchedPage& page, const std::map<std::string, const PageCapture*>& captures,
                     const BatchResult& entry) {
        auto capture = captures.find(page.path);
        if (capture == captures.end()) {
            intake.failures[page.path] = "Not saved: the page is no longer among the captured pages.";
        } else if (capture->second->contentHash() != page.sourceHash) {
            intake.failures[page.path] = "Not saved: its capture changed after the batch was sent; rebuild it again.";
        } else if (!entry.answer) {
            intake.failures[page.path] = entry.reason;
        } else {
            try {
                // The right side is evaluated before the map is indexed, so a parse that throws
                // leaves no empty entry in pages for save() to store.
                intake.pages[page.path] = Rebuilder::keepingOriginalHead(
                    Rebuilder::parsePage(entry.answer->text, page.path, page.sourceHash), *capture->second);
            } catch (const std::exception& error) {
                intake.failures[page.path] = describe(error);
            }
        }
    }

    /// The batch's pages and usage go into the project with its record gone, in one save.
    void save(const PendingBatch& pending, Intake intake) {
        // Holds its data by value, as it runs twice: at once on project_, and later on the model's
        // project. Usage and the record's removal go together because a record that outlived its
        // usage would have the same tokens added again by the next collection.
        auto mutation = [batchID = pending.id, pages = intake.pages, usage = intake.usage](Project& p) {
            for (const auto& [path, page] : pages) p.builtPages[path] = page;
            p.batchUsage += usage;
            std::erase_if(p.pendingBatches, [&](const PendingBatch& b) { return b.id == batchID; });
        };
        mutation(project_);
        saved_ += intake.pages.size();
        failed_ += intake.failures.size();
        job_.post([id = id(), mutation, intake = std::move(intake)](FlowSink& model) {
            for (const auto& [path, page] : intake.pages) model.setBuildStatus(id, path, BuildStatus::done());
            for (const auto& [path, reason] : intake.failures) {
                model.setBuildStatus(id, path, BuildStatus::failed(reason));
                model.appendLog(path + " failed: " + reason);
            }
            model.update(id, ProjectField::builtPages | ProjectField::usage | ProjectField::pendingBatches, mutation);
        });
        try {
            // Waits before the next batch is taken. A failed save ends the run, so the batches
            // after this one keep their records and finish() is not reached.
            job_.waitForSaves();
        } catch (const SaveError& error) {
            throw SaveError("Couldn't save the results of economy batch " + pending.id +
                            "; it stays recorded and can be collected again within 29 days: " + error.description());
        }
    }

    void finish() {
        // Pages the plan lists as removed are erased from the copy before the site is written, and
        // write() gets their paths too; the check then looks at the files just written.
        const auto plan = RebuildPlanner::plan(project_.captures, project_.builtPages, project_.design.has_value(), false);
        auto removal = [removed = plan.removed](Project& p) {
            for (const auto& path : removed) p.builtPages.erase(path);
        };
        removal(project_);
        const auto files = SiteAssembly::write(project_, plan.removed, store_, job_.stopToken());
        auto report = ContentCheck::ofWrittenSite(project_, files, store_);
        const std::string summary = "Economy rebuild finished: " + std::to_string(saved_) + " pages saved, " +
                                    std::to_string(failed_) + " failed. Claude usage so far: " +
                                    Money::dollars(claudeSpend(project_.totalUsage, project_.batchUsage));
        job_.post([id = id(), removal, anyRemoved = !plan.removed.empty(), summary, report = std::move(report)](FlowSink& model) {
            if (anyRemoved) model.update(id, ProjectField::builtPages, removal);
            model.setEstimate(id, std::nullopt);
            model.appendLog(summary);
            model.appendLog(report.logLine());
            model.setReport(id, report);
        });
        job_.waitForSaves();
        job_.throwIfCancelled();
    }

    JobContext& job_;
    const BatchClient& batches_;
    Project project_;
    ProjectStore store_;
    BatchCollectFlow::Progress onProgress_;
    // Totals of this run alone; batches taken in by an earlier check are not in the summary.
    std::size_t saved_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace

std::string BatchCollectFlow::progressLine(const MessageBatch::Counts& counts, std::chrono::system_clock::time_point createdAt,
                                           std::chrono::system_clock::time_point expiresAt) {
    const std::tm created = localTime(createdAt), expires = localTime(expiresAt);
    // Compares local calendar dates, not hours passed. A batch created at 14:02 that expires 24
    // hours later gets "14:02 tomorrow"; without the word it would read as the minute it started.
    const bool nextDay = expires.tm_yday != created.tm_yday || expires.tm_year != created.tm_year;
    return "Economy rebuild: " + std::to_string(counts.succeeded) + " of " + std::to_string(counts.total()) +
           " pages done, " + std::to_string(counts.failed()) + " failed; started " + clock(created) +
           ", at the latest done by " + clock(expires) + (nextDay ? " tomorrow" : "");
}

// Captures a copy of the flow, so the job doesn't depend on this object's lifetime.
Job BatchCollectFlow::job() const {
    const char* name = mode_ == Mode::cancel ? cancelTitle : mode_ == Mode::check ? checkTitle : title;
    return {name, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::rebuild};
}

void BatchCollectFlow::run(JobContext& job) const {
    auto found = ClaudeFlows::snapshot(job, id_);
    if (!found.project) return;
    // The client and batches are locals that outlive the Collect below, which keeps only a
    // reference to batches.
    ClaudeClient client = ClaudeFlows::makeClient(job.options());
    const BatchClient batches(client);
    Collect(job, batches, std::move(*found.project), found.store, onProgress_).run(mode_);
}

}  // namespace mossferry
