/*
 * Gathers the project's state and the view's switch into the inputs of the static rules, and turns
 * several project signals into one `changed`, on which bindings read the rules again.
 */
#include "desktop/EstimateViewRules.h"

namespace mossferry {

void EstimateViewRules::setProject(CurrentProject* project) {
    if (project == project_) return;
    // Without this the previous project would go on triggering `changed`.
    if (project_) disconnect(project_, nullptr, this, nullptr);
    project_ = project;
    if (project_) {
        for (auto signal : {&CurrentProject::identityChanged, &CurrentProject::capturesChanged,
                            &CurrentProject::estimateChanged, &CurrentProject::jobRunningChanged})
            connect(project_, signal, this, &EstimateViewRules::changed);
    }
    emit projectChanged();
    emit changed();
}

void EstimateViewRules::setForceAll(bool forceAll) {
    if (forceAll == forceAll_) return;
    forceAll_ = forceAll;
    emit changed();
}

EstimateViewRules::Inputs EstimateViewRules::inputs() const {
    // The other inputs stay false, which disables both buttons and hides the hint.
    if (!project_) return {.forceAll = forceAll_};
    return {forceAll_, project_->jobRunning(), project_->hasCaptures(), project_->hasEstimate(),
            project_->estimateForceAll(), project_->estimateHasWork()};
}

void EstimateViewRules::estimate() {
    if (project_ && estimateEnabled()) project_->estimateCost(forceAll_);
}

}  // namespace mossferry
