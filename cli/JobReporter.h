#pragma once
#include <ostream>

#include "app/AppModel.h"

namespace mossferry {

/// Shows a model's job on a terminal: each new log line as it is appended, and on an
/// interactive terminal a one-line job bar (title, detail, percentage) redrawn in place.
class JobReporter {
public:
    JobReporter(const AppModel& model, std::ostream& out, bool interactive)
        : model_(model), out_(out), interactive_(interactive) {}

    /// Hook for `AppModel::observe`.
    void changed(ModelField field);

    /// "Crawling site — Page 3 of 40 — 7%": the bar's text for a job.
    static std::string barText(const JobState& job);

private:
    void clearBar();
    void drawBar();

    const AppModel& model_;
    std::ostream& out_;
    bool interactive_;
    bool barShown_ = false;
    std::string lastDetail_;
};

}  // namespace mossferry
