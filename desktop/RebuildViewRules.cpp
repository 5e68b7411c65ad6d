#include "desktop/RebuildViewRules.h"

#include "app/flows/RebuildFlow.h"

namespace mossferry {

QString RebuildViewRules::failureText(const EndedJob* last) {
    if (!last || last->title != RebuildFlow::title || last->outcome.kind != JobOutcome::Kind::failed) return {};
    return "The rebuild stopped: " + QString::fromStdString(last->outcome.description);
}

void RebuildViewRules::setProject(CurrentProject* project) {
    if (project == project_) return;
    if (project_) disconnect(project_, nullptr, this, nullptr);
    project_ = project;
    if (project_) {
        for (auto signal : {&CurrentProject::identityChanged, &CurrentProject::buildStatusChanged,
                            &CurrentProject::lastJobChanged, &CurrentProject::builtPagesChanged,
                            &CurrentProject::jobRunningChanged})
            connect(project_, signal, this, &RebuildViewRules::changed);
    }
    emit projectChanged();
    emit changed();
}

RebuildViewRules::Inputs RebuildViewRules::inputs() const {
    if (!project_) return {};
    return {!project_->buildStatuses()->rows().empty(), !failureText().isEmpty(), project_->hasBuiltPages(),
            project_->jobRunning()};
}

}  // namespace mossferry
