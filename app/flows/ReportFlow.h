#pragma once
#include <filesystem>

#include "app/model/Job.h"
#include "core/common/UUID.h"

namespace mossferry {

/// The content check's HTML report of one project written to a file the user chose: the
/// report the model keeps for the project, else one made afresh. A job, so that the report
/// and its thumbnails are made off the main thread and a failure becomes the alert; logs
/// "Wrote the report to " + the file. Does nothing when the project is gone.
class ReportFlow {
public:
    static constexpr const char* title = "Writing the content check report";

    ReportFlow(UUID id, std::filesystem::path file) : id_(id), file_(std::move(file)) {}

    /// The report's writing as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
    std::filesystem::path file_;
};

}  // namespace mossferry
