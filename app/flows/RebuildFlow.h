#pragma once
#include "app/model/Job.h"
#include "core/common/UUID.h"

namespace mossferry {

class FlowSink;

/// The rebuild of one project with Claude: plans afresh (taking only `forceAll` from the
/// project's estimate), makes the shared design when needed, then rebuilds the planned pages,
/// the first alone and the rest at most 3 at once, each result saved as it is taken; then
/// drops the pages without a source and writes the site folder. The project stays on the
/// rebuild stage, whose "Go to Preview" moves on: a view that changed by itself as the job
/// ended would put new buttons under a pointer aimed at "Cancel". When it fails or is stopped,
/// the pages it had not started show what they showed before. Ends quietly when the project or
/// its estimate is gone.
class RebuildFlow {
public:
    static constexpr const char* title = "Rebuilding with Claude";

    explicit RebuildFlow(UUID id) : id_(id) {}

    /// Starts the rebuild as the model's job; does nothing at all, not even a log line, when
    /// the project has no estimate. Returns whether it started.
    static bool start(FlowSink& model, const UUID& id);

    /// The rebuild as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
};

}  // namespace mossferry
