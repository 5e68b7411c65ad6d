#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "app/AppModel.h"
#include "desktop/CurrentProject.h"
#include "desktop/ProjectListModel.h"

class QQmlEngine;
class QJSEngine;

namespace mossferry {

/// The one app-wide object the views read and drive: the project list and the selection,
/// the job bar, the log, the alert, creating a project, cancelling the job and the help
/// links. Everything about the selected project, actions included, is on `current`. Lives
/// on the GUI thread with the model, which must outlive it.
class AppBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(ProjectListModel* projects READ projects CONSTANT)
    Q_PROPERTY(CurrentProject* current READ current CONSTANT)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QStringList stageLabels READ stageLabels CONSTANT)

    Q_PROPERTY(bool jobRunning READ jobRunning NOTIFY jobRunningChanged)
    Q_PROPERTY(QString jobTitle READ jobTitle NOTIFY jobRunningChanged)
    Q_PROPERTY(QString jobDetail READ jobDetail NOTIFY jobProgressChanged)
    Q_PROPERTY(bool jobHasProgress READ jobHasProgress NOTIFY jobProgressChanged)
    Q_PROPERTY(double jobProgress READ jobProgress NOTIFY jobProgressChanged)

    Q_PROPERTY(QString logText READ logText NOTIFY logChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
    Q_PROPERTY(qint64 previewReload READ previewReload NOTIFY previewReloadChanged)
    /// How the settings window is opened from the keyboard on this platform.
    Q_PROPERTY(QString settingsShortcut READ settingsShortcut CONSTANT)

public:
    /// The stages, in the stage bar's order.
    enum StageIndex { Crawl, Estimate, Rebuild, Preview, Deploy };
    Q_ENUM(StageIndex)

    /// Reads which credentials are stored (in the background) as it starts.
    explicit AppBridge(AppModel& model, QObject* parent = nullptr);
    ~AppBridge() override;

    /// Makes `bridge` the one the QML engine hands out as the `AppBridge` singleton. Call it
    /// before the first view loads; the bridge must outlive every engine that used it.
    static void provide(AppBridge* bridge);
    /// Called by the QML engine for the singleton.
    static AppBridge* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    AppModel& model() { return model_; }

    ProjectListModel* projects() { return &projects_; }
    CurrentProject* current() { return &current_; }
    QString selectedID() const;
    bool hasSelection() const { return model_.selectedProject().has_value(); }
    QStringList stageLabels() const;

    bool jobRunning() const { return model_.isJobRunning(); }
    QString jobTitle() const;
    QString jobDetail() const;
    bool jobHasProgress() const { return model_.job() && model_.job()->progress.has_value(); }
    double jobProgress() const { return jobHasProgress() ? *model_.job()->progress : 0.0; }

    QString logText() const;
    bool hasError() const { return model_.errorMessage().has_value(); }
    QString errorMessage() const;
    qint64 previewReload() const { return model_.previewReload(); }
    QString settingsShortcut() const { return QStringLiteral("Ctrl+,"); }

    Q_INVOKABLE void select(const QString& projectID);
    /// Deletes the project of a sidebar row; refused while a job runs.
    Q_INVOKABLE void deleteProject(const QString& projectID);
    /// Adds a project for an address the new-migration sheet has normalised.
    Q_INVOKABLE void createProject(const QString& normalizedAddress, int pageLimit);
    Q_INVOKABLE void cancelJob();
    Q_INVOKABLE void dismissError();
    /// Reads again which credentials are stored, as after the settings window saved them.
    Q_INVOKABLE void refreshCredentials();
    Q_INVOKABLE void openSupportPage();
    Q_INVOKABLE void openPrivacyPage();

signals:
    void selectionChanged();
    /// A job started or ended.
    void jobRunningChanged();
    /// The running job's detail line or progress.
    void jobProgressChanged();
    void logChanged();
    void errorChanged();
    void previewReloadChanged();

private:
    void modelChanged(const ModelChange& change);

    AppModel& model_;
    std::size_t observer_ = 0;
    ProjectListModel projects_;
    CurrentProject current_;
};

}  // namespace mossferry
