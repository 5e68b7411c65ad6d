#pragma once
#include <string>

#include "app/model/Job.h"
#include "core/common/UUID.h"

namespace mossferry {

/// One rebuilt page sent back to Claude with the site owner's instruction: the answer
/// replaces the page, the site folder is rewritten and the preview reloads. Does nothing
/// when the project, its design, the page's capture or its rebuilt page is missing.
class ReviseFlow {
public:
    ReviseFlow(UUID id, std::string path, std::string instruction)
        : id_(id), path_(std::move(path)), instruction_(std::move(instruction)) {}

    /// "Revising " + the page path.
    std::string title() const { return "Revising " + path_; }
    /// The revision as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
    std::string path_;
    std::string instruction_;
};

}  // namespace mossferry
