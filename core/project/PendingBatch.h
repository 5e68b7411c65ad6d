#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace mossferry {

/// One page request of an economy rebuild's message batch.
struct BatchedPage {
    std::string customID;    ///< the request's id within the batch
    std::string path;        ///< the page it rebuilds
    std::string sourceHash;  ///< the capture's content hash the request was built from
    bool operator==(const BatchedPage&) const = default;
};

/// A message batch that was sent and whose results are not yet taken in. Recorded in the
/// project as soon as the service has accepted it, so that no later failure loses it.
struct PendingBatch {
    std::string id;
    std::chrono::system_clock::time_point createdAt{};
    std::chrono::system_clock::time_point expiresAt{};
    std::vector<BatchedPage> pages{};
    bool operator==(const PendingBatch&) const = default;
};

}  // namespace mossferry
