/*
 * Relays the chosen signals of the shown project as one `changed`, moving the connections whenever
 * another project is set.
 */
#include "desktop/StageViewRules.h"

namespace mossferry {

StageViewRules::StageViewRules(std::initializer_list<ProjectSignal> dependsOn, QObject* parent)
    : QObject(parent), dependsOn_(dependsOn) {}

void StageViewRules::setProject(CurrentProject* project) {
    if (project == project_) return;
    // Otherwise the replaced project would keep firing `changed` here.
    if (project_) disconnect(project_, nullptr, this, nullptr);
    project_ = project;
    if (project_) {
        for (auto signal : dependsOn_) connect(project_, signal, this, &StageViewRules::changed);
    }
    emit projectChanged();
    emit changed();
}

}  // namespace mossferry
