#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/model/AppModel.h"

namespace mossferry {

/// Shows a model's job on a terminal: each new log line as it is appended, and on an
/// interactive terminal a one-line job bar (title, detail, percentage) redrawn in place.
/// Elsewhere (a file, a pipe) each new step becomes one line; steps that only move a counter
/// ("Uploading 17/48 changed files…") are written at most once per `counterInterval`, and the
/// last of them always is, before the next step, log line or the job's end.
class JobReporter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds counterInterval{1};

    JobReporter(const AppModel& model, std::ostream& out, bool interactive,
                Clock now = std::chrono::steady_clock::now)
        : model_(model), out_(out), interactive_(interactive), now_(std::move(now)) {}

    /// Hook for `AppModel::observe`.
    void changed(const ModelChange& change);

    /// "Crawling site — Page 3 of 40 — 7%": the bar's text for a job.
    static std::string barText(const JobState& job);

    /// Whether `next` differs from `previous` only in its digits, as a moving counter does.
    static bool onlyCounterMoved(const std::string& previous, const std::string& next);

private:
    void clearBar();
    void drawBar();
    void writeDetail(const std::optional<JobState>& job);
    void writeLine(const std::string& detail);
    void flushHeldDetail();

    const AppModel& model_;
    std::ostream& out_;
    bool interactive_;
    Clock now_;
    bool barShown_ = false;
    std::string lastDetail_;
    std::optional<std::string> heldDetail_;
    std::optional<std::chrono::steady_clock::time_point> lastWritten_;
};

}  // namespace mossferry
