/*
 * Prepares what a Claude job needs before it sends anything: a client made from the stored key and
 * the options, a project copy read on the main thread, and requests built from captures and their
 * screenshots. The capture lookups return pointers into the project they are given. That project
 * must therefore outlive them, with its captures unchanged.
 */
#include "app/flows/ClaudeFlows.h"

#include <algorithm>

#include "app/model/JobContext.h"
#include "core/claude/ClaudeError.h"
#include "core/rebuild/Rebuilder.h"

namespace mossferry {

ClaudeClient ClaudeFlows::makeClient(const AppModelOptions& options) {
    // The key is checked before the address, so a missing key is the error reported when both are
    // wrong.
    auto key = options.readCredential(Keychain::Key::anthropicAPIKey);
    if (!key || key->empty()) throw ClaudeError::missingAPIKey();
    auto baseURL = URL::parse(options.anthropicBaseURL);
    if (!baseURL) throw AppError("The Anthropic API address \"" + options.anthropicBaseURL + "\" is not valid.");
    return ClaudeClient(*key, ClaudeClient::defaultModel, "high", *baseURL, *options.transport, 3,
                        options.retrySleeper);
}

const PageCapture* ClaudeFlows::homePage(const Project& project) {
    auto root = std::find_if(project.captures.begin(), project.captures.end(),
                             [](const PageCapture& c) { return c.path == "/"; });
    if (root != project.captures.end()) return &*root;
    return project.captures.empty() ? nullptr : &project.captures.front();
}

std::map<std::string, const PageCapture*> ClaudeFlows::capturesByPath(const Project& project) {
    std::map<std::string, const PageCapture*> index;
    // emplace leaves an existing entry alone, which is what lets the first capture of a path win.
    for (const auto& capture : project.captures) index.emplace(capture.path, &capture);
    return index;
}

ClaudeRequest ClaudeFlows::designRequest(const Project& project, const ProjectStore& store, const PageCapture& home) {
    return Rebuilder::designRequest(home, store.screenshots(home, project.id), project.displayName,
                                    project.platform, project.captures, project.assetMap);
}

ClaudeRequest ClaudeFlows::pageRequest(const Project& project, const ProjectStore& store, const PageCapture& page,
                                       const DesignSystem& design) {
    return Rebuilder::pageRequest(page, store.screenshots(page, project.id), design, project.captures,
                                  project.assetMap);
}

ClaudeFlows::Snapshot ClaudeFlows::snapshot(JobContext& job, const UUID& id) {
    return job.onMain([&](FlowSink& model) {
        // The pointer comes from the model, so the estimate is copied before leaving the main
        // thread.
        const EstimateInfo* estimate = model.estimateOf(id);
        return Snapshot{model.project(id), model.store(), estimate ? std::optional(*estimate) : std::nullopt};
    });
}

}  // namespace mossferry
