#pragma once
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "desktop/StageViewRules.h"

namespace mossferry {

/// What the rebuild stage shows for the current project: the calls of its run, what stopped
/// the last one and how to run it again, and the way on to the preview.
class RebuildViewRules : public StageViewRules {
    Q_OBJECT
    QML_ELEMENT
    /// The run has calls to list.
    Q_PROPERTY(bool hasBuildStatus READ hasBuildStatus NOTIFY changed)
    /// "The rebuild stopped: …" after this project's last rebuild failed; empty otherwise.
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    /// "Nothing running": no calls listed and no failure to tell.
    Q_PROPERTY(bool showsIdle READ showsIdle NOTIFY changed)
    /// "Go to Preview": rebuilt pages and no job running.
    Q_PROPERTY(bool canGoToPreview READ canGoToPreview NOTIFY changed)
    /// An economy rebuild's batch is pending: its line, "Check Now" and "Cancel Batch" show.
    Q_PROPERTY(bool showsBatch READ showsBatch NOTIFY changed)
    /// "Economy rebuild: 143 of 200 pages done, 2 failed; started 14:02, …".
    Q_PROPERTY(QString batchText READ batchText NOTIFY changed)
    /// "Check Now" and "Cancel Batch": a pending batch and no job running.
    Q_PROPERTY(bool canActOnBatch READ canActOnBatch NOTIFY changed)
    /// "Try Again": no job running and no pending batch.
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    /// Why "Try Again" does not work; empty while it does.
    Q_PROPERTY(QString retryBlockedReason READ retryBlockedReason NOTIFY changed)

public:
    /// What the rules depend on.
    struct Inputs {
        bool hasBuildStatus = false;
        bool failed = false;
        bool hasBuiltPages = false;
        bool jobRunning = false;
        bool hasPendingBatch = false;
    };

    explicit RebuildViewRules(QObject* parent = nullptr);

    static bool showsIdle(const Inputs& in) { return !in.hasBuildStatus && !in.failed && !in.hasPendingBatch; }
    static bool canGoToPreview(const Inputs& in) { return in.hasBuiltPages && !in.jobRunning; }
    static bool canActOnBatch(const Inputs& in) { return in.hasPendingBatch && !in.jobRunning; }
    static bool canRetry(const Inputs& in) { return !in.jobRunning && !in.hasPendingBatch; }
    static QString retryBlockedReason(const Inputs& in);
    /// The failure line of a job that ended as `last`; empty unless it was a failed rebuild.
    static QString failureText(const EndedJob* last);

    bool hasBuildStatus() const { return inputs().hasBuildStatus; }
    QString failureText() const { return project() ? failureText(project()->lastJob()) : QString(); }
    bool showsIdle() const { return showsIdle(inputs()); }
    bool canGoToPreview() const { return canGoToPreview(inputs()); }
    bool showsBatch() const { return inputs().hasPendingBatch; }
    QString batchText() const { return project() ? project()->batchProgress() : QString(); }
    bool canActOnBatch() const { return canActOnBatch(inputs()); }
    bool canRetry() const { return canRetry(inputs()); }
    QString retryBlockedReason() const { return retryBlockedReason(inputs()); }

private:
    Inputs inputs() const;
};

}  // namespace mossferry
