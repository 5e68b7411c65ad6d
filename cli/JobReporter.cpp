#include "cli/JobReporter.h"

#include <cctype>
#include <cmath>

namespace mossferry {

namespace {

/// The text with every run of digits replaced by one NUL, which no step text contains.
std::string digitsFolded(const std::string& text) {
    std::string folded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) folded += text[i];
        else if (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))) folded += '\0';
    }
    return folded;
}

}  // namespace

std::string JobReporter::barText(const JobState& job) {
    std::string text = job.title;
    if (!job.detail.empty()) text += " \u2014 " + job.detail;
    if (job.progress)
        text += " \u2014 " + std::to_string(static_cast<int>(std::lround(*job.progress * 100))) + "%";
    return text;
}

bool JobReporter::onlyCounterMoved(const std::string& previous, const std::string& next) {
    return previous != next && digitsFolded(previous) == digitsFolded(next);
}

void JobReporter::changed(const ModelChange& change) {
    const ModelField field = change.field;
    if (field == ModelField::log && !model_.log().empty()) {
        clearBar();
        flushHeldDetail();  // keeps the lines in the order things happened
        out_ << model_.log().back() << "\n";
        drawBar();
    } else if (field == ModelField::job || field == ModelField::jobProgress) {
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
        writeDetail(job);
        return;
    }
    clearBar();
    if (!job) return;
    out_ << barText(*job);
    barShown_ = true;
}

void JobReporter::writeDetail(const std::optional<JobState>& job) {
    // Without a terminal to redraw on, each new step becomes one plain line; a log that
    // gets a line per counter tick is unreadable, so those wait their turn.
    if (!job) {
        flushHeldDetail();
        lastDetail_.clear();
        lastWritten_.reset();
        return;
    }
    const std::string& detail = job->detail;
    if (detail.empty() || detail == lastDetail_) return;
    const bool counter = onlyCounterMoved(lastDetail_, detail);
    lastDetail_ = detail;
    if (counter && lastWritten_ && now_() - *lastWritten_ < counterInterval) {
        heldDetail_ = detail;
        return;
    }
    if (!counter) flushHeldDetail();
    writeLine(detail);
}

void JobReporter::writeLine(const std::string& detail) {
    out_ << "  " << detail << "\n";
    heldDetail_.reset();
    lastWritten_ = now_();
}

void JobReporter::flushHeldDetail() {
    if (heldDetail_) writeLine(*heldDetail_);
}

}  // namespace mossferry
