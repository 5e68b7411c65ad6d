#pragma once
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "app/model/AppModel.h"
#include "desktop/BatchWatch.h"
#include "desktop/BuildStatusListModel.h"
#include "desktop/CaptureListModel.h"
#include "desktop/FlagSummaryModel.h"
#include "desktop/PreviewPageListModel.h"

#include <map>

namespace mossferry {

/// The selected project as its views show it, and every action and edit on it. Reads the
/// model's project where it lives, never a copy; each group of properties announces its own
/// change, and only when the model says that group's fields of this project changed.
class CurrentProject : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application bridge owns the current project.")
    Q_PROPERTY(bool exists READ exists NOTIFY identityChanged)
    Q_PROPERTY(QString projectID READ projectID NOTIFY identityChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY identityChanged)
    Q_PROPERTY(QString sourceAddress READ sourceAddress NOTIFY identityChanged)
    Q_PROPERTY(int stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString spendText READ spendText NOTIFY usageChanged)
    Q_PROPERTY(bool jobRunning READ jobRunning NOTIFY jobRunningChanged)

    Q_PROPERTY(bool hasCaptures READ hasCaptures NOTIFY capturesChanged)
    Q_PROPERTY(bool plainContentOnly READ plainContentOnly NOTIFY capturesChanged)
    Q_PROPERTY(QString truncatedText READ truncatedText NOTIFY capturesChanged)
    Q_PROPERTY(bool canResumeCrawl READ canResumeCrawl NOTIFY interruptedCrawlChanged)
    Q_PROPERTY(int pageLimit READ pageLimit NOTIFY pageLimitChanged)
    /// The log lines of this project's jobs (and of none), newest last.
    Q_PROPERTY(QString logText READ logText NOTIFY logChanged)
    Q_PROPERTY(CaptureListModel* captures READ captures CONSTANT)
    Q_PROPERTY(FlagSummaryModel* flagSummary READ flagSummary CONSTANT)

    Q_PROPERTY(bool hasEstimate READ hasEstimate NOTIFY estimateChanged)
    Q_PROPERTY(bool estimateForceAll READ estimateForceAll NOTIFY estimateChanged)
    Q_PROPERTY(bool estimateHasWork READ estimateHasWork NOTIFY estimateChanged)
    Q_PROPERTY(QString estimateSummary READ estimateSummary NOTIFY estimateChanged)
    Q_PROPERTY(QString estimateRange READ estimateRange NOTIFY estimateChanged)
    Q_PROPERTY(QString estimateEconomy READ estimateEconomy NOTIFY estimateChanged)
    Q_PROPERTY(QString estimateDetail READ estimateDetail NOTIFY estimateChanged)

    Q_PROPERTY(BuildStatusListModel* buildStatuses READ buildStatuses CONSTANT)
    Q_PROPERTY(bool hasBuiltPages READ hasBuiltPages NOTIFY builtPagesChanged)
    /// An economy rebuild's batch waits for its results.
    Q_PROPERTY(bool hasPendingBatch READ hasPendingBatch NOTIFY batchChanged)
    /// How far the pending batch is, as its last look found it; empty without one.
    Q_PROPERTY(QString batchProgress READ batchProgress NOTIFY batchChanged)

    /// The rebuilt pages with the badges of the content check.
    Q_PROPERTY(PreviewPageListModel* previewPages READ previewPages CONSTANT)
    /// "Report…" works: the site has a design and rebuilt pages, and no job runs.
    Q_PROPERTY(bool canSaveReport READ canSaveReport NOTIFY builtPagesChanged)
    /// Where "Report…" offers to save: the name `ReportFile::defaultName` in the user's
    /// Documents folder, or the home folder when there is none.
    Q_PROPERTY(QUrl reportFile READ reportFile NOTIFY deploySettingsChanged)
    Q_PROPERTY(QUrl reportFolder READ reportFolder NOTIFY identityChanged)

public:
    /// Follows `model`'s selection; `AppBridge` hands it every change of the model.
    explicit CurrentProject(AppModel& model, QObject* parent = nullptr);

    /// Takes one change of the model; announces what of it concerns this project.
    void modelChanged(const ModelChange& change);

    AppModel& model() const { return model_; }
    /// The project where the model keeps it; null when nothing is selected. Valid until the
    /// model next changes.
    const Project* project() const;
    std::optional<UUID> id() const { return id_; }

    bool exists() const { return project() != nullptr; }

    /// The preview's chosen page and order of one project; kept while the app runs, so that
    /// leaving the preview and coming back finds them as they were.
    struct PreviewChoice {
        QString selectedPath;
        bool worstFirst = false;
    };
    /// This project's choice; the defaults when none was made or nothing is selected.
    PreviewChoice previewChoice() const;
    void setPreviewChoice(PreviewChoice choice);
    QString projectID() const;
    QString displayName() const;
    QString sourceAddress() const;
    int stage() const;
    QString spendText() const;
    bool jobRunning() const { return model_.isJobRunning(); }

    bool hasCaptures() const;
    bool plainContentOnly() const { return flagSummary_.rows().empty(); }
    QString truncatedText() const;
    /// An interrupted crawl of this project left a journal with a captured page to resume from.
    bool canResumeCrawl() const;
    /// The captured pages an interrupted crawl of this project keeps; 0 when there is none.
    std::int64_t interruptedCrawlPages() const;
    int pageLimit() const;
    QString logText() const;
    /// How this project's last job ended; null when none has ended since it was loaded.
    const EndedJob* lastJob() const { return id_ ? model_.lastJob(*id_) : nullptr; }
    CaptureListModel* captures() { return &captures_; }
    FlagSummaryModel* flagSummary() { return &flagSummary_; }

    /// The project's estimate; null when there is none.
    const EstimateInfo* estimate() const;
    bool hasEstimate() const { return estimate() != nullptr; }
    bool estimateForceAll() const { return estimate() && estimate()->forceAll; }
    bool estimateHasWork() const;
    QString estimateSummary() const;
    QString estimateRange() const;
    QString estimateEconomy() const;
    QString estimateDetail() const;

    BuildStatusListModel* buildStatuses() { return &buildStatuses_; }
    bool hasBuiltPages() const;
    bool hasPendingBatch() const { return batchWatch_.hasPendingBatch(); }
    QString batchProgress() const { return batchWatch_.progressText(); }
    BatchWatch& batchWatch() { return batchWatch_; }

    /// The project's content check; null while there is none (yet).
    const MigrationReport* report() const { return id_ ? model_.report(*id_) : nullptr; }
    PreviewPageListModel* previewPages() { return &previewPages_; }
    bool canSaveReport() const;
    QUrl reportFile() const;
    QUrl reportFolder() const;

    /// The project's site folder.
    QString siteRoot() const;

    Q_INVOKABLE void setStage(int stage);
    Q_INVOKABLE void crawl();
    /// Carries on the project's interrupted crawl (see `canResumeCrawl`).
    Q_INVOKABLE void resumeCrawl();
    Q_INVOKABLE void estimateCost(bool forceAll);
    /// Starts the rebuild; does nothing without an estimate.
    Q_INVOKABLE void rebuildSite();
    /// Starts the economy rebuild: the design streamed, the pages sent as a recorded batch.
    Q_INVOKABLE void rebuildEconomy();
    /// Looks at the pending batch now, taking its results in when it has ended.
    Q_INVOKABLE void checkBatch();
    /// Cancels the pending batch on the server and takes in what it had answered.
    Q_INVOKABLE void cancelBatch();
    /// Starts the revision of one built page as the job "Revising " + path.
    Q_INVOKABLE void revisePage(const QString& path, const QString& instruction);
    /// Copies the site folder into a new subfolder of the local `folder`; returns the copy, or
    /// an empty address when it failed (the failure becomes the alert).
    Q_INVOKABLE QUrl exportSite(const QUrl& folder);
    Q_INVOKABLE void deploySite();
    /// Starts the audit of the rebuilt pages against their originals, as a job.
    Q_INVOKABLE void auditSite();
    /// Writes the content check's HTML report to the local `file` as a job, then opens it;
    /// a failure becomes the alert.
    Q_INVOKABLE void saveReport(const QUrl& file);
    /// Each stores one field of the project (written in the background).
    Q_INVOKABLE void setPagesProjectName(const QString& name);
    Q_INVOKABLE void setContactTo(const QString& addresses);
    Q_INVOKABLE void setContactFrom(const QString& address);
    /// Stores the page limit of the next crawl, kept within 1...200; refused while a job runs.
    Q_INVOKABLE void setPageLimit(int limit);

signals:
    /// The selection moved to another project (or to none): every group changed.
    void identityChanged();
    void stageChanged();
    void usageChanged();
    void jobRunningChanged();
    void capturesChanged();
    void interruptedCrawlChanged();
    void estimateChanged();
    void buildStatusChanged();
    void builtPagesChanged();
    /// The Pages project name or the contact addresses.
    void deploySettingsChanged();
    /// The production or last deployment address.
    void deploymentChanged();
    /// Which credentials are stored.
    void credentialsChanged();
    void pageLimitChanged();
    void logChanged();
    /// A job of this project ended.
    void lastJobChanged();
    /// The content check came, went or was made again.
    void reportChanged();
    /// The pending batch came, went or was looked at.
    void batchChanged();

private:
    void follow(std::optional<UUID> id);
    void projectFieldsChanged(ProjectFields fields);
    void buildStatusOfPage(const std::optional<std::string>& key);
    void fillCaptures();
    void fillBuildStatuses();
    void fillPreviewPages();
    void reportArrived();
    void announceEverything();
    void update(ProjectFields fields, std::function<void(Project&)> mutation);

    AppModel& model_;
    std::optional<UUID> id_;
    bool lastJobRunning_ = false;
    CaptureListModel captures_;
    FlagSummaryModel flagSummary_;
    BuildStatusListModel buildStatuses_;
    PreviewPageListModel previewPages_;
    BatchWatch batchWatch_;
    std::map<UUID, PreviewChoice> previewChoices_;
};

}  // namespace mossferry
