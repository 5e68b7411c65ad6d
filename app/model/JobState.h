#pragma once
#include <optional>
#include <string>

namespace mossferry {

/// The running job as the job bar shows it.
struct JobState {
    std::string title;                ///< fixed for the job's life
    std::string detail;               ///< the current step
    std::optional<double> progress;   ///< 0...1, absent while the amount of work is unknown
    bool operator==(const JobState&) const = default;
};

}  // namespace mossferry
