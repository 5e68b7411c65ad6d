#include "desktop/BatchWatch.h"

#include <QPointer>
#include <algorithm>

#include "app/flows/BatchCollectFlow.h"

namespace mossferry {

BatchWatch::BatchWatch(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), pause_(pauses_.first) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &BatchWatch::look);
}

std::chrono::milliseconds BatchWatch::nextPause(std::chrono::milliseconds previous, const Pauses& pauses) {
    return std::clamp(previous * 2, pauses.first, pauses.longest);
}

void BatchWatch::setPauses(Pauses pauses) {
    pauses_ = pauses;
    pause_ = pauses.first;
    if (timer_.isActive()) schedule(pause_);
}

const Project* BatchWatch::project() const { return id_ ? model_.find(*id_) : nullptr; }

bool BatchWatch::hasPendingBatch() const { return project() && !project()->pendingBatches.empty(); }

QString BatchWatch::progressText() const {
    if (!hasPendingBatch()) return {};
    if (!lastLine_.isEmpty()) return lastLine_;
    const auto& batches = project()->pendingBatches;
    std::int64_t pages = 0;
    for (const auto& batch : batches) pages += std::int64_t(batch.pages.size());
    return QString::fromStdString(
        BatchCollectFlow::progressLine({.processing = pages}, batches.front().createdAt, batches.back().expiresAt));
}

void BatchWatch::follow(std::optional<UUID> id) {
    // The same project shown again (its document reloaded) keeps its watch as it is.
    if (id == id_ && (timer_.isActive() || looking_ || waitingForSlot_)) return emit changed();
    id_ = id;
    waitingForSlot_ = false;
    lastLine_.clear();
    pause_ = pauses_.first;
    timer_.stop();
    // A look of the project shown before goes on; its end schedules nothing for this one.
    if (hasPendingBatch()) schedule(std::chrono::milliseconds::zero());
    emit changed();
}

void BatchWatch::batchesChanged() {
    if (!hasPendingBatch()) {
        timer_.stop();
        lastLine_.clear();
    } else if (!looking_ && !timer_.isActive()) {
        // A batch just sent: the service needs a while before there is anything to see.
        pause_ = pauses_.first;
        schedule(pause_);
    }
    emit changed();
}

void BatchWatch::jobEnded() {
    if (!waitingForSlot_) return;
    waitingForSlot_ = false;
    // From the event loop: the runner announces a job's end before its thread is done.
    schedule(std::chrono::milliseconds::zero());
}

bool BatchWatch::checkNow() {
    if (!hasPendingBatch() || looking_ || model_.isJobRunning()) return false;
    look();
    return looking_;
}

bool BatchWatch::cancel() {
    if (!hasPendingBatch() || model_.isJobRunning()) return false;
    timer_.stop();
    QPointer<BatchWatch> self(this);
    return model_.runJob(BatchCollectFlow(*id_, BatchCollectFlow::Mode::cancel).job(), [self](const JobOutcome&) {
        // Whatever the cancel left pending is watched again.
        if (self && self->hasPendingBatch() && !self->timer_.isActive()) self->schedule(self->pauses_.first);
    });
}

void BatchWatch::look() {
    if (!hasPendingBatch()) return;
    // Another job holds the slot: look as soon as it ends.
    if (model_.isJobRunning()) {
        waitingForSlot_ = true;
        return;
    }
    timer_.stop();
    QPointer<BatchWatch> self(this);
    const UUID id = *id_;
    const int look = ++looks_;
    auto heard = [self, id](const std::string& line) {
        if (self && self->id_ == id) {
            self->lastLine_ = QString::fromStdString(line);
            emit self->changed();
        }
    };
    looking_ = model_.runJob(BatchCollectFlow(id, BatchCollectFlow::Mode::check, heard).job(),
                             [self, look](const JobOutcome&) {
                                 if (self) self->lookEnded(look);
                             });
    if (!looking_) waitingForSlot_ = true;
}

void BatchWatch::lookEnded(int look) {
    if (look != looks_) return;
    looking_ = false;
    if (!hasPendingBatch()) return;
    schedule(pause_);
    pause_ = nextPause(pause_, pauses_);
}

void BatchWatch::schedule(std::chrono::milliseconds pause) { timer_.start(pause); }

}  // namespace mossferry
