#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/AppModel.h"
#include "desktop/BuildStatusListModel.h"
#include "desktop/CaptureListModel.h"
#include "desktop/FlagSummaryModel.h"

namespace mossferry {

/// The selected project as its views show it: its texts, its stage, its estimate and its
/// lists. Recomputed from the model whenever a field it depends on changes.
class CurrentProject : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application bridge owns the current project.")
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString projectID READ projectID NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString sourceAddress READ sourceAddress NOTIFY changed)
    Q_PROPERTY(int stage READ stage NOTIFY changed)
    Q_PROPERTY(QString spendText READ spendText NOTIFY changed)

    Q_PROPERTY(bool hasCaptures READ hasCaptures NOTIFY changed)
    Q_PROPERTY(QString crawlTitle READ crawlTitle NOTIFY changed)
    Q_PROPERTY(QString crawlButtonText READ crawlButtonText NOTIFY changed)
    Q_PROPERTY(QString failedAssetsText READ failedAssetsText NOTIFY changed)
    Q_PROPERTY(bool canResumeCrawl READ canResumeCrawl NOTIFY changed)
    Q_PROPERTY(QString overLimitText READ overLimitText NOTIFY changed)
    Q_PROPERTY(CaptureListModel* captures READ captures CONSTANT)

    Q_PROPERTY(FlagSummaryModel* flagSummary READ flagSummary CONSTANT)
    Q_PROPERTY(bool plainContentOnly READ plainContentOnly NOTIFY changed)
    Q_PROPERTY(QString truncatedText READ truncatedText NOTIFY changed)
    Q_PROPERTY(bool hasEstimate READ hasEstimate NOTIFY changed)
    Q_PROPERTY(bool estimateForceAll READ estimateForceAll NOTIFY changed)
    Q_PROPERTY(bool estimateHasWork READ estimateHasWork NOTIFY changed)
    Q_PROPERTY(QString estimateSummary READ estimateSummary NOTIFY changed)
    Q_PROPERTY(QString estimateRange READ estimateRange NOTIFY changed)
    Q_PROPERTY(QString estimateDetail READ estimateDetail NOTIFY changed)

    Q_PROPERTY(BuildStatusListModel* buildStatuses READ buildStatuses CONSTANT)
    Q_PROPERTY(bool hasBuildStatus READ hasBuildStatus NOTIFY changed)
    Q_PROPERTY(bool canGoToPreview READ canGoToPreview NOTIFY changed)

public:
    explicit CurrentProject(QObject* parent = nullptr);

    /// Reads the selected project and everything about it from `model`.
    void refresh(const AppModel& model);
    /// The model's project record, absent when nothing is selected.
    const std::optional<Project>& project() const { return project_; }

    bool exists() const { return project_.has_value(); }
    QString projectID() const;
    QString displayName() const;
    QString sourceAddress() const;
    int stage() const { return int(stage_); }
    QString spendText() const;

    bool hasCaptures() const { return project_ && !project_->captures.empty(); }
    QString crawlTitle() const;
    QString crawlButtonText() const;
    QString failedAssetsText() const;
    /// An interrupted crawl of this project left a journal to resume from.
    bool canResumeCrawl() const { return canResumeCrawl_; }
    /// "Page limit reached: 37 more pages were found but not captured.", or empty.
    QString overLimitText() const;
    CaptureListModel* captures() { return &captures_; }

    FlagSummaryModel* flagSummary() { return &flagSummary_; }
    bool plainContentOnly() const { return flagSummary_.rows().empty(); }
    QString truncatedText() const;
    bool hasEstimate() const { return estimate_.has_value(); }
    bool estimateForceAll() const { return estimate_ && estimate_->forceAll; }
    bool estimateHasWork() const;
    QString estimateSummary() const;
    QString estimateRange() const;
    QString estimateDetail() const;

    BuildStatusListModel* buildStatuses() { return &buildStatuses_; }
    bool hasBuildStatus() const { return !buildStatuses_.rows().empty(); }
    bool canGoToPreview() const;

signals:
    void changed();

private:
    std::optional<Project> project_;
    Stage stage_ = Stage::crawl;
    std::optional<EstimateInfo> estimate_;
    bool jobRunning_ = false;
    bool canResumeCrawl_ = false;
    CaptureListModel captures_;
    FlagSummaryModel flagSummary_;
    BuildStatusListModel buildStatuses_;
};

}  // namespace mossferry
