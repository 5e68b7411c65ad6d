#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "app/model/AppModel.h"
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
    /// Every project's source address, for the new-migration sheet's duplicate warning.
    Q_PROPERTY(QStringList sourceAddresses READ sourceAddresses NOTIFY projectsChanged)

    Q_PROPERTY(bool jobRunning READ jobRunning NOTIFY jobRunningChanged)
    Q_PROPERTY(QString jobTitle READ jobTitle NOTIFY jobRunningChanged)
    Q_PROPERTY(QString jobDetail READ jobDetail NOTIFY jobProgressChanged)
    Q_PROPERTY(bool jobHasProgress READ jobHasProgress NOTIFY jobProgressChanged)
    Q_PROPERTY(double jobProgress READ jobProgress NOTIFY jobProgressChanged)

    Q_PROPERTY(QString logText READ logText NOTIFY logChanged)
    /// Whether the project view shows its log panel; the same for every project.
    Q_PROPERTY(bool logShown READ logShown WRITE setLogShown NOTIFY logShownChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
    Q_PROPERTY(qint64 previewReload READ previewReload NOTIFY previewReloadChanged)
    /// "Deleted “name”." while the last deletion can still be undone; empty otherwise.
    Q_PROPERTY(QString undoDeleteText READ undoDeleteText NOTIFY undoDeleteChanged)
    /// How the settings window is opened from the keyboard on this platform.
    Q_PROPERTY(QString settingsShortcut READ settingsShortcut CONSTANT)
    /// The builders a site can be moved from, for a sentence: "Squarespace or Wix".
    Q_PROPERTY(QString builderNames READ builderNames CONSTANT)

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
    bool hasSelection() const { return selected() != nullptr; }
    QStringList stageLabels() const;
    QStringList sourceAddresses() const;

    bool jobRunning() const { return model_.isJobRunning(); }
    QString jobTitle() const;
    QString jobDetail() const;
    bool jobHasProgress() const { return model_.job() && model_.job()->progress.has_value(); }
    double jobProgress() const { return jobHasProgress() ? *model_.job()->progress : 0.0; }

    QString logText() const;
    bool logShown() const { return logShown_; }
    void setLogShown(bool shown);
    bool hasError() const { return model_.errorMessage().has_value(); }
    QString errorMessage() const;
    qint64 previewReload() const { return model_.previewReload(); }
    QString settingsShortcut() const { return QStringLiteral("Ctrl+,"); }
    QString builderNames() const;
    QString undoDeleteText() const { return undoDeleteText_; }

    /// How long a deletion can be undone.
    static constexpr int undoSeconds = 8;

    Q_INVOKABLE void select(const QString& projectID);
    /// Deletes the project of a sidebar row at once, undoably for `undoSeconds` (its folder is
    /// set aside until then); refused while a job runs. A deletion still undoable becomes final.
    Q_INVOKABLE void deleteProject(const QString& projectID);
    /// Brings back the last deleted project while its deletion can be undone.
    Q_INVOKABLE void undoDelete();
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
    /// A project came, went or changed its name or address.
    void projectsChanged();
    /// A job started or ended.
    void jobRunningChanged();
    /// The running job's detail line or progress.
    void jobProgressChanged();
    void logChanged();
    void logShownChanged();
    void errorChanged();
    void previewReloadChanged();
    void undoDeleteChanged();

private:
    void modelChanged(const ModelChange& change);
    /// The selected project where the model keeps it, or null when none is selected.
    const Project* selected() const;
    void finishDelete();

    AppModel& model_;
    std::size_t observer_ = 0;
    ProjectListModel projects_;
    CurrentProject current_;
    std::optional<UUID> undoable_;  // the deletion that can still be undone
    QString undoDeleteText_;
    bool logShown_ = false;
    QTimer undoTimer_;
};

}  // namespace mossferry
