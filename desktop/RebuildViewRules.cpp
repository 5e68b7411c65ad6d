#include "desktop/RebuildViewRules.h"

#include "app/flows/RebuildFlow.h"

namespace mossferry {

RebuildViewRules::RebuildViewRules(QObject* parent)
    : StageViewRules({&CurrentProject::identityChanged, &CurrentProject::buildStatusChanged,
                      &CurrentProject::lastJobChanged, &CurrentProject::builtPagesChanged,
                      &CurrentProject::jobRunningChanged},
                     parent) {}

QString RebuildViewRules::failureText(const EndedJob* last) {
    if (!last || last->title != RebuildFlow::title || last->outcome.kind != JobOutcome::Kind::failed) return {};
    return "The rebuild stopped: " + QString::fromStdString(last->outcome.description);
}

RebuildViewRules::Inputs RebuildViewRules::inputs() const {
    CurrentProject* shown = project();
    if (!shown) return {};
    return {!shown->buildStatuses()->rows().empty(), !failureText().isEmpty(), shown->hasBuiltPages(),
            shown->jobRunning()};
}

}  // namespace mossferry
