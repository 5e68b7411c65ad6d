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

public:
    /// What the rules depend on.
    struct Inputs {
        bool hasBuildStatus = false;
        bool failed = false;
        bool hasBuiltPages = false;
        bool jobRunning = false;
    };

    explicit RebuildViewRules(QObject* parent = nullptr);

    static bool showsIdle(const Inputs& in) { return !in.hasBuildStatus && !in.failed; }
    static bool canGoToPreview(const Inputs& in) { return in.hasBuiltPages && !in.jobRunning; }
    /// The failure line of a job that ended as `last`; empty unless it was a failed rebuild.
    static QString failureText(const EndedJob* last);

    bool hasBuildStatus() const { return inputs().hasBuildStatus; }
    QString failureText() const { return project() ? failureText(project()->lastJob()) : QString(); }
    bool showsIdle() const { return showsIdle(inputs()); }
    bool canGoToPreview() const { return canGoToPreview(inputs()); }

private:
    Inputs inputs() const;
};

}  // namespace mossferry
