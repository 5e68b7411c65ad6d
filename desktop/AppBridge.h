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

/// The one object the views read and drive: the model's fields as properties that announce
/// their changes, its lists as list models, and every user action as one call of one model
/// operation. Lives on the GUI thread with the model, which must outlive it.
class AppBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(ProjectListModel* projects READ projects CONSTANT)
    Q_PROPERTY(CurrentProject* current READ current CONSTANT)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QStringList stageLabels READ stageLabels CONSTANT)

    Q_PROPERTY(bool jobRunning READ jobRunning NOTIFY jobChanged)
    Q_PROPERTY(QString jobTitle READ jobTitle NOTIFY jobChanged)
    Q_PROPERTY(QString jobDetail READ jobDetail NOTIFY jobChanged)
    Q_PROPERTY(bool jobHasProgress READ jobHasProgress NOTIFY jobChanged)
    Q_PROPERTY(double jobProgress READ jobProgress NOTIFY jobChanged)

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
    Q_INVOKABLE void deleteProject(const QString& projectID);
    /// Adds a project for an address the new-migration sheet has normalised.
    Q_INVOKABLE void createProject(const QString& normalizedAddress, int pageLimit);
    Q_INVOKABLE void setStage(const QString& projectID, int stage);
    Q_INVOKABLE void crawl(const QString& projectID);
    /// Carries on the project's interrupted crawl (see `CurrentProject::canResumeCrawl`).
    Q_INVOKABLE void resumeCrawl(const QString& projectID);
    Q_INVOKABLE void estimateCost(const QString& projectID, bool forceAll);
    Q_INVOKABLE void rebuildSite(const QString& projectID);
    /// Starts the revision of one built page as the job "Revising " + path.
    Q_INVOKABLE void revisePage(const QString& projectID, const QString& path, const QString& instruction);
    /// Copies the site folder into a new subfolder of the local `folder`, then opens the copy
    /// in the file manager; a failure becomes the alert.
    Q_INVOKABLE void exportSite(const QString& projectID, const QUrl& folder);
    /// Starts the deploy as the job "Deploying to Cloudflare Pages".
    Q_INVOKABLE void deploySite(const QString& projectID);
    /// Each stores one field of the project at once.
    Q_INVOKABLE void setPagesProjectName(const QString& projectID, const QString& name);
    Q_INVOKABLE void setContactTo(const QString& projectID, const QString& addresses);
    Q_INVOKABLE void setContactFrom(const QString& projectID, const QString& address);
    Q_INVOKABLE void cancelJob();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void openSupportPage();
    Q_INVOKABLE void openPrivacyPage();

signals:
    void selectionChanged();
    void jobChanged();
    void logChanged();
    void errorChanged();
    void previewReloadChanged();

private:
    void modelChanged(ModelField field);

    AppModel& model_;
    std::size_t observer_ = 0;
    ProjectListModel projects_;
    CurrentProject current_;
    bool lastJobRunning_ = false;
};

}  // namespace mossferry
