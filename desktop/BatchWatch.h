#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include "app/model/AppModel.h"
#include "core/claude/BatchClient.h"

namespace mossferry {

/// Watches the shown project's pending economy batches without holding the job slot: one
/// short look (a check job) as soon as the project is shown, then again after pauses that
/// grow as the batch client's do. The look that finds a batch ended takes its results in.
class BatchWatch : public QObject {
    Q_OBJECT

public:
    /// The pause after the first look, and the longest the pauses grow to.
    struct Pauses {
        std::chrono::milliseconds first = BatchClient::firstPollDelay;
        std::chrono::milliseconds longest = BatchClient::longestPollDelay;
    };

    /// A watch that pauses 30 s after the first look, growing to 5 min.
    explicit BatchWatch(AppModel& model, QObject* parent = nullptr);

    /// The pause after one of `previous`: twice as long, at most `pauses.longest`.
    static std::chrono::milliseconds nextPause(std::chrono::milliseconds previous, const Pauses& pauses);

    /// From the next pause on, waits `pauses` (tests make them short).
    void setPauses(Pauses pauses);

    /// Watches the batches of `id` (or of none); pending ones are looked at at once.
    void follow(std::optional<UUID> id);
    /// The followed project's batches were sent, taken in or cancelled.
    void batchesChanged();
    /// The job slot is free again: a look that waited for it starts from the event loop.
    void jobEnded();

    /// The project has a batch whose results are not taken in.
    bool hasPendingBatch() const;
    /// "Economy rebuild: 143 of 200 pages done, 2 failed; started 14:02, …" as the last look
    /// found it; before the first look, every page still in progress. Empty without a batch.
    QString progressText() const;
    /// Looks now, unless a job runs; returns whether the look started.
    bool checkNow();
    /// Cancels the batches on the server and takes in what they had answered, unless a job
    /// runs; returns whether the cancel started.
    bool cancel();

signals:
    /// `hasPendingBatch` or `progressText` may have changed.
    void changed();

private:
    const Project* project() const;
    void look();
    void lookEnded(int look);
    void schedule(std::chrono::milliseconds pause);

    AppModel& model_;
    Pauses pauses_;
    std::optional<UUID> id_;
    QTimer timer_;
    std::chrono::milliseconds pause_;
    QString lastLine_;
    bool looking_ = false;
    int looks_ = 0;  ///< numbers the looks, so that only the latest one's end counts
    bool waitingForSlot_ = false;
};

}  // namespace mossferry
