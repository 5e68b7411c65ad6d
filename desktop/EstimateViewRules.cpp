/*
 * Gathers the shown project's state and the view's switch into one value each time a rule is read,
 * and starts the estimate only when the rule allows it.
 */
#include "desktop/EstimateViewRules.h"

namespace mossferry {

EstimateViewRules::EstimateViewRules(QObject* parent)
    : StageViewRules({&CurrentProject::identityChanged, &CurrentProject::capturesChanged,
                      &CurrentProject::estimateChanged, &CurrentProject::jobRunningChanged,
                      &CurrentProject::batchChanged},
                     parent) {}

void EstimateViewRules::setForceAll(bool forceAll) {
    if (forceAll == forceAll_) return;
    forceAll_ = forceAll;
    emit changed();
}

EstimateViewRules::Inputs EstimateViewRules::inputs() const {
    const CurrentProject* shown = project();
    // The other inputs stay false, so without a project the estimate is blocked as uncaptured.
    if (!shown) return {.forceAll = forceAll_};
    // The values are positional and all bool: their order must match the fields of Inputs, since a
    // swap would still compile.
    return {forceAll_, shown->jobRunning(), shown->hasCaptures(), shown->hasEstimate(), shown->estimateForceAll(),
            shown->estimateHasWork(), shown->hasPendingBatch()};
}

void EstimateViewRules::estimate() {
    if (project() && estimateEnabled()) project()->estimateCost(forceAll_);
}

}  // namespace mossferry
