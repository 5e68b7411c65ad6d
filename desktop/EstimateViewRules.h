#pragma once
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace mossferry {

/// When the estimate stage's buttons work and when its hint shows. Made by the view, so its
/// `forceAll` starts false whenever the view is created; the rest is bound to the model.
class EstimateViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool forceAll MEMBER forceAll_ NOTIFY changed)
    Q_PROPERTY(bool jobRunning MEMBER jobRunning_ NOTIFY changed)
    Q_PROPERTY(bool hasCaptures MEMBER hasCaptures_ NOTIFY changed)
    Q_PROPERTY(bool hasEstimate MEMBER hasEstimate_ NOTIFY changed)
    Q_PROPERTY(bool estimateForceAll MEMBER estimateForceAll_ NOTIFY changed)
    Q_PROPERTY(bool estimateHasWork MEMBER estimateHasWork_ NOTIFY changed)
    Q_PROPERTY(bool estimateEnabled READ estimateEnabled NOTIFY changed)
    Q_PROPERTY(bool rebuildEnabled READ rebuildEnabled NOTIFY changed)
    Q_PROPERTY(bool showsRerunHint READ showsRerunHint NOTIFY changed)

public:
    using QObject::QObject;

    /// "Estimate Cost": no job running and something captured.
    bool estimateEnabled() const { return !jobRunning_ && hasCaptures_; }
    /// "Rebuild with Claude": an estimate for the current switch, with work to do, and no job.
    bool rebuildEnabled() const {
        return hasEstimate_ && !jobRunning_ && !showsRerunHint() && estimateHasWork_;
    }
    /// The switch differs from the one the estimate was made with.
    bool showsRerunHint() const { return hasEstimate_ && forceAll_ != estimateForceAll_; }

signals:
    void changed();

private:
    bool forceAll_ = false;
    bool jobRunning_ = false;
    bool hasCaptures_ = false;
    bool hasEstimate_ = false;
    bool estimateForceAll_ = false;
    bool estimateHasWork_ = false;
};

}  // namespace mossferry
