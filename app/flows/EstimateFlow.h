#pragma once
#include "app/model/Job.h"
#include "core/common/UUID.h"

namespace mossferry {

/// The estimate of one project: plans the rebuild (the shared design when it is missing,
/// every changed page, or every page with `forceAll`), counts the tokens of its calls with
/// the free counting endpoint, one after another, and stores the plan and the cost range as
/// the project's estimate. Ends quietly when the project is gone.
class EstimateFlow {
public:
    static constexpr const char* title = "Estimating cost";

    EstimateFlow(UUID id, bool forceAll) : id_(id), forceAll_(forceAll) {}

    /// The estimate as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
    bool forceAll_;
};

}  // namespace mossferry
