#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "app/model/Job.h"
#include "core/claude/MessageBatch.h"
#include "core/common/UUID.h"

namespace mossferry {

/// Waits for a project's pending economy batches and takes in their results: each answer is
/// parsed as a streamed one and saved as the page's built version, its tokens counted at batch
/// prices; a request that errored, expired or was cancelled leaves its page as it was and says
/// why in the log and on its row; a page whose capture changed since the batch was sent is not
/// overwritten and is told. A batch's record goes only once its pages are saved. Then the site
/// is written and checked as after any rebuild. A stop while waiting leaves the batches
/// running and recorded. Fails when the project has no pending batch.
class BatchCollectFlow {
public:
    enum class Mode {
        wait,   ///< poll until every batch has ended, then take the results in
        check,  ///< look once: take in the batches that have ended, log how far the others are
        cancel, ///< cancel every batch on the server, then take in what it had answered
    };

    static constexpr const char* title = "Waiting for the economy rebuild";
    static constexpr const char* checkTitle = "Checking the economy rebuild";
    static constexpr const char* cancelTitle = "Cancelling the economy rebuild";

    /// Hears, on the main thread, the progress line of each batch a check finds still running.
    using Progress = std::function<void(const std::string& line)>;

    explicit BatchCollectFlow(UUID id, Mode mode = Mode::wait, Progress onProgress = {})
        : id_(id), mode_(mode), onProgress_(std::move(onProgress)) {}

    /// The collection as the model's job.
    Job job() const;
    void run(JobContext& job) const;

    /// "Economy rebuild: 143 of 200 pages done, 2 failed; started 14:02, at the latest done by
    /// 14:02 tomorrow", in the machine's local time.
    static std::string progressLine(const MessageBatch::Counts& counts, std::chrono::system_clock::time_point createdAt,
                                    std::chrono::system_clock::time_point expiresAt);

private:
    UUID id_;
    Mode mode_;
    Progress onProgress_;
};

}  // namespace mossferry
