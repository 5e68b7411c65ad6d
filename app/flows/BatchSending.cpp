/*
 * Turns page requests into message batches, one group at a time: a group is created on the
 * service, its record is built from the reply, and that record is saved before the next group goes
 * out. Custom IDs tie these steps together, and the record keeps each with its page's path and
 * source hash. An error ends the sending, while batches recorded before it stay in the project.
 */
#include "app/flows/BatchSending.h"

#include "app/flows/ClaudeFlows.h"
#include "app/model/JobContext.h"
#include "app/model/SaveError.h"
#include "core/claude/BatchClient.h"

namespace mossferry::BatchSending {

namespace {

PendingBatch record(const MessageBatch& batch, const std::vector<BatchRequest>& requests,
                    const std::map<std::string, const BatchPageRequest*>& byID) {
    PendingBatch pending{.id = batch.id, .createdAt = batch.createdAt, .expiresAt = batch.expiresAt};
    for (const auto& request : requests) {
        // byID must hold every request's ID, or at() throws.
        const BatchPageRequest& page = *byID.at(request.customID);
        pending.pages.push_back({request.customID, page.path, page.sourceHash});
    }
    return pending;
}

/// Saves the record of a batch the service holds; when that fails, takes the batch back.
void keep(JobContext& job, const BatchClient& batches, const UUID& id, const PendingBatch& pending) {
    job.post([id, pending](FlowSink& model) {
        model.update(id, ProjectField::pendingBatches,
                     [pending](Project& project) { project.pendingBatches.push_back(pending); });
        model.appendLog("Economy rebuild sent as batch " + pending.id + " (" +
                        std::to_string(pending.pages.size()) + " pages)");
    });
    try {
        job.waitForSaves();
    } catch (const SaveError& error) {
        std::string outcome = "it was cancelled, so nothing is paid for pages that could not be kept";
        try {
            // Gets an empty stop token, so the cancel is sent even when the job itself was asked
            // to stop.
            batches.cancel(pending.id, {});
        } catch (const std::exception& cancel) {
            outcome = "cancelling it failed too (" + describe(cancel) + "); cancel it in the Anthropic Console";
        }
        throw SaveError("Economy batch " + pending.id + " was sent but couldn't be recorded in the project; " +
                        outcome + ": " + error.description());
    }
}

}  // namespace

void send(JobContext& job, const ClaudeClient& client, const UUID& id, const std::vector<BatchPageRequest>& pages) {
    const BatchClient batches(client);
    std::vector<BatchRequest> requests;
    // Points into pages, which must stay unchanged until the last record is built.
    std::map<std::string, const BatchPageRequest*> byID;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        // Numbered over all pages, not per batch, so IDs stay unique after the split: the third
        // page is page-3 whichever batch it lands in.
        const std::string customID = "page-" + std::to_string(i + 1);
        byID[customID] = &page;
        requests.push_back({customID, batches.params(page.request.system, page.request.messages,
                                                     page.request.schema, ClaudeFlows::maxTokens)});
    }
    for (const auto& group : BatchClient::split(std::move(requests))) {
        job.throwIfCancelled();
        job.setStep("Sending " + std::to_string(group.size()) + " pages as a batch\u2026", std::nullopt);
        // Not stopped half-way: a batch the service took must be recorded, so a stop asked for
        // now waits for the answer and is honoured after the record is saved.
        const MessageBatch batch = batches.create(group, {});
        keep(job, batches, id, record(batch, group, byID));
    }
}

}  // namespace mossferry::BatchSending
