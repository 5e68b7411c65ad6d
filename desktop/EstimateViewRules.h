#pragma once
#include <QtQml/qqmlregistration.h>

#include "desktop/StageViewRules.h"

namespace mossferry {

/// When the estimate stage's buttons work and when its hint shows, for the current project.
/// Made by the view, so its `forceAll` starts false whenever the view is created.
class EstimateViewRules : public StageViewRules {
    Q_OBJECT
    QML_ELEMENT
    /// The view's switch: rebuild every page.
    Q_PROPERTY(bool forceAll READ forceAll WRITE setForceAll NOTIFY changed)
    Q_PROPERTY(bool estimateEnabled READ estimateEnabled NOTIFY changed)
    /// Why "Estimate Cost" does not work; empty while it does.
    Q_PROPERTY(QString estimateBlockedReason READ estimateBlockedReason NOTIFY changed)
    /// "Rebuild with Claude" and "Economy, half price, results within 24 h".
    Q_PROPERTY(bool rebuildEnabled READ rebuildEnabled NOTIFY changed)
    /// Why neither rebuild can start while the estimate is shown: a pending economy batch, a
    /// running job or nothing to rebuild; empty while it can, and while the re-run hint says why.
    Q_PROPERTY(QString rebuildBlockedReason READ rebuildBlockedReason NOTIFY changed)
    Q_PROPERTY(bool showsRerunHint READ showsRerunHint NOTIFY changed)

public:
    /// What the rules depend on.
    struct Inputs {
        bool forceAll = false;
        bool jobRunning = false;
        bool hasCaptures = false;
        bool hasEstimate = false;
        bool estimateForceAll = false;
        bool estimateHasWork = false;
        bool hasPendingBatch = false;
    };

    explicit EstimateViewRules(QObject* parent = nullptr);

    /// "Estimate Cost": no job running and something captured.
    static bool estimateEnabled(const Inputs& in) { return !in.jobRunning && in.hasCaptures; }
    static QString estimateBlockedReason(const Inputs& in) {
        if (!in.hasCaptures) return "Crawl the site first: there are no captured pages to estimate.";
        if (in.jobRunning) return "Available when the running job ends.";
        return {};
    }
    /// The switch differs from the one the estimate was made with.
    static bool showsRerunHint(const Inputs& in) { return in.hasEstimate && in.forceAll != in.estimateForceAll; }
    /// "Rebuild with Claude": an estimate for the current switch, with work to do, no job, and
    /// no economy batch whose results would overwrite the pages.
    static bool rebuildEnabled(const Inputs& in) {
        return in.hasEstimate && !in.jobRunning && !showsRerunHint(in) && in.estimateHasWork && !in.hasPendingBatch;
    }
    static QString rebuildBlockedReason(const Inputs& in) {
        if (in.hasPendingBatch)
            return QObject::tr("An economy rebuild is waiting for its results: check or cancel it on the Rebuild "
                               "stage first.");
        if (!in.hasEstimate || showsRerunHint(in)) return {};
        if (in.jobRunning) return "Available when the running job ends.";
        if (!in.estimateHasWork)
            return "Nothing to rebuild: every page is unchanged since the last run. To rebuild them anyway, "
                   "tick \"Rebuild every page\" and estimate again.";
        return {};
    }

    bool forceAll() const { return forceAll_; }
    void setForceAll(bool forceAll);

    bool estimateEnabled() const { return estimateEnabled(inputs()); }
    QString estimateBlockedReason() const { return estimateBlockedReason(inputs()); }
    bool rebuildEnabled() const { return rebuildEnabled(inputs()); }
    QString rebuildBlockedReason() const { return rebuildBlockedReason(inputs()); }
    bool showsRerunHint() const { return showsRerunHint(inputs()); }

    /// Starts the estimate with the view's switch.
    Q_INVOKABLE void estimate();

private:
    Inputs inputs() const;

    bool forceAll_ = false;
};

}  // namespace mossferry
