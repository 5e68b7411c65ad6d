#pragma once
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <initializer_list>
#include <vector>

#include "desktop/CurrentProject.h"

namespace mossferry {

/// What a stage's view rules share: the project shown, and one `changed` whenever a signal
/// of that project the rules depend on fires, or another project is shown.
class StageViewRules : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    /// The project shown.
    Q_PROPERTY(CurrentProject* project READ project WRITE setProject NOTIFY projectChanged)

public:
    /// A change signal of the current project.
    using ProjectSignal = void (CurrentProject::*)();

    CurrentProject* project() const { return project_; }
    void setProject(CurrentProject* project);

signals:
    void projectChanged();
    /// Any value the rules compute may have changed.
    void changed();

protected:
    /// Rules whose values follow the project's `dependsOn` signals.
    StageViewRules(std::initializer_list<ProjectSignal> dependsOn, QObject* parent);

private:
    std::vector<ProjectSignal> dependsOn_;
    QPointer<CurrentProject> project_;
};

}  // namespace mossferry
