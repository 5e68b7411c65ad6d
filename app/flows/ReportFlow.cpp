// The content check's report written to a file. Runs on the job thread and reaches the model
// only through the job context.

#include "app/flows/ReportFlow.h"

#include "app/flows/ReportFile.h"
#include "app/model/ContentCheck.h"
#include "app/model/JobContext.h"

namespace mossferry {

namespace {

// Copies taken on the main thread, so that the job reads nothing of the model from its own thread.
// The report is copied too, since the model hands out a pointer to an entry that a later
// `setReport` may replace or erase.
struct Snapshot {
    std::optional<Project> project;
    std::optional<MigrationReport> report;
    ProjectStore store;
};

}  // namespace

Job ReportFlow::job() const {
    return {title, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::change, false};
}

void ReportFlow::run(JobContext& job) const {
    auto found = job.onMain([id = id_](FlowSink& model) {
        const MigrationReport* kept = model.report(id);
        return Snapshot{model.project(id), kept ? std::optional(*kept) : std::nullopt, model.store()};
    });
    if (!found.project) return;
    if (!found.report) {
        job.setStep("Checking the content\u2026", std::nullopt);
        // A report made here serves this file only; it is not given back to the model.
        found.report = ContentCheck::make(*found.project, found.store);
        if (!found.report) throw AppError("Nothing to check yet: rebuild the site first.");
    }
    // A stop requested during the check ends the job here, before the file is touched.
    job.throwIfCancelled();
    job.setStep("Writing " + file_.filename().string() + "\u2026", std::nullopt);
    ReportFile::write(*found.project, found.store, *found.report, file_);
    job.post([id = id_, file = file_](FlowSink& model) { model.appendLog(id, "Wrote the report to " + file.string()); });
}

}  // namespace mossferry
