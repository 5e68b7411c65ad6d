#include "cli/JobReporter.h"

#include <cmath>

namespace mossferry {

std::string JobReporter::barText(const JobState& job) {
    std::string text = job.title;
    if (!job.detail.empty()) text += " \u2014 " + job.detail;
    if (job.progress)
        text += " \u2014 " + std::to_string(static_cast<int>(std::lround(*job.progress * 100))) + "%";
    return text;
}

void JobReporter::changed(ModelField field) {
    if (field == ModelField::log && !model_.log().empty()) {
        clearBar();
        out_ << model_.log().back() << "\n";
        drawBar();
    } else if (field == ModelField::job) {
        drawBar();
    }
    out_.flush();
}

void JobReporter::clearBar() {
    if (!barShown_) return;
    out_ << "\r\033[K";
    barShown_ = false;
}

void JobReporter::drawBar() {
    const auto& job = model_.job();
    if (!interactive_) {
        // Without a terminal to redraw on, each new step becomes one plain line.
        if (job && !job->detail.empty() && job->detail != lastDetail_)
            out_ << "  " << job->detail << "\n";
        lastDetail_ = job ? job->detail : "";
        return;
    }
    clearBar();
    if (!job) return;
    out_ << barText(*job);
    barShown_ = true;
}

}  // namespace mossferry
