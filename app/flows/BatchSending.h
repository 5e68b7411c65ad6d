#pragma once
#include <string>
#include <vector>

#include "core/claude/ClaudeClient.h"
#include "core/claude/ClaudeRequest.h"
#include "core/common/UUID.h"

namespace mossferry {

class JobContext;

/// One page of an economy rebuild: the request the streamed rebuild would send for it.
struct BatchPageRequest {
    std::string path;
    std::string sourceHash;
    ClaudeRequest request;
};

/// Sends an economy rebuild's page requests as message batches.
namespace BatchSending {

/// Sends `pages` in as few batches as the service's limits allow, each request as the
/// streamed one but not streamed and cached for an hour. Each batch is recorded in the
/// project and saved as soon as the service has accepted it, before the next is sent; when
/// that save fails the batch is cancelled on the server and the failure names it.
void send(JobContext& job, const ClaudeClient& client, const UUID& id, const std::vector<BatchPageRequest>& pages);

}  // namespace BatchSending

}  // namespace mossferry
