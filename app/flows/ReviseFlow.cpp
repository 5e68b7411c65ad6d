// The revision of one rebuilt page. Runs on the job thread and reaches the model only
// through the job context.

#include "app/flows/ReviseFlow.h"

#include <algorithm>

#include "app/flows/ClaudeFlows.h"
#include "app/flows/PaidAnswers.h"
#include "app/flows/SiteAssembly.h"
#include "app/model/ContentCheck.h"
#include "app/model/JobContext.h"
#include "core/rebuild/Rebuilder.h"

namespace mossferry {

Job ReviseFlow::job() const {
    return {title(), [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::revision};
}

void ReviseFlow::run(JobContext& job) const {
    auto found = ClaudeFlows::snapshot(job, id_);
    if (!found.project) return;
    Project& project = *found.project;
    PaidAnswers paid(job, found.store, id_);
    // Must come before the lookups below: they hold iterators into `project` and have to see the
    // pages as this leaves them.
    paid.takeInEarlier(project);
    auto capture = std::find_if(project.captures.begin(), project.captures.end(),
                                [&](const PageCapture& c) { return c.path == path_; });
    auto built = project.builtPages.find(path_);
    // Leaves before a client is made, so nothing is sent or paid for.
    if (!project.design || capture == project.captures.end() || built == project.builtPages.end()) return;
    ClaudeClient client = ClaudeFlows::makeClient(job.options());
    const std::string asking = "Asking Claude: " + instruction_;
    job.setStep(asking, std::nullopt);
    auto request = Rebuilder::tweakRequest(*capture, built->second, instruction_,
                                           found.store.screenshots(*capture, project.id), *project.design,
                                           project.captures, project.assetMap);
    auto result = client.send(request.system, request.messages, request.schema, ClaudeFlows::maxTokens,
                              job.stopToken(), [&](std::int64_t chars) {
                                  job.setStreamingStep(asking + " (" + std::to_string(chars) + " chars)",
                                                       std::nullopt);
                              });
    // `built->second` is still the page before the revision, because the mutation runs further
    // down. The new page carries the content hash of the capture it was asked with.
    const BuiltPage page = Rebuilder::keepingCurrentHead(Rebuilder::parsePage(result.text, path_, capture->contentHash()),
                                                         built->second);
    // Kept before the site is written, so that a failure there need not lose the paid answer. The
    // result decides what the error messages below may promise.
    const bool kept = paid.keep({std::nullopt, page, result.usage});
    // Applied twice: to the job's copy, from which the site is written, and later to the model's
    // own project. It holds its values by copy because the posted call may run after this function
    // has returned. Usage is added rather than set, so what the model's project has gained
    // meanwhile stays.
    auto mutation = [path = path_, page, usage = result.usage](Project& p) {
        p.builtPages[path] = page;
        p.totalUsage += usage;
    };
    mutation(project);
    const auto files = [&] {
        try {
            return SiteAssembly::write(project, {}, found.store, job.stopToken());
        } catch (const CancellationError&) {
            // A cancellation passes unchanged, so that it does not become the error text made
            // below.
            throw;
        } catch (const std::exception& error) {
            // Without a kept answer the write's own error goes on as it is. Either way the model
            // is not updated, as the post below is not reached.
            if (!kept) throw;
            throw AppError(describe(error) + ". The revised " + path_ +
                           " is kept in the project folder until an estimate, rebuild or revision can save it.");
        }
    }();
    auto report = ContentCheck::ofWrittenSite(project, files, found.store);
    // The update must come before `setReport`: the model drops a project's report when its built
    // pages change, so the other order would lose the new one.
    job.post([id = id_, mutation, report = std::move(report)](FlowSink& model) {
        model.update(id, ProjectField::builtPages | ProjectField::usage, mutation);
        model.appendLog(report.logLine());
        model.setReport(id, report);
        model.raisePreviewReload();
    });
    try {
        paid.settle();
    } catch (const SaveError& error) {
        // By now the site folder is written and the model's update posted, so the message speaks
        // only of the saving and of whether the answer survives.
        throw SaveError("The revised " + path_ + " was paid for but not saved; " +
                        (kept ? "it is kept in the project folder until an estimate, rebuild or revision can save it: "
                              : "it is lost: ") + error.description());
    }
}

}  // namespace mossferry
