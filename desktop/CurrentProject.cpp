#include "desktop/CurrentProject.h"

#include "desktop/StageTexts.h"

namespace mossferry {

CurrentProject::CurrentProject(QObject* parent) : QObject(parent) {}

void CurrentProject::refresh(const AppModel& model) {
    project_ = model.selectedProject();
    const Project* project = project_ ? &*project_ : nullptr;
    stage_ = project ? model.stage(project->id) : Stage::crawl;
    estimate_.reset();
    std::map<std::string, BuildStatus> statuses;
    if (project) {
        if (auto found = model.estimates().find(project->id); found != model.estimates().end())
            estimate_ = found->second;
        if (auto found = model.buildStatus().find(project->id); found != model.buildStatus().end())
            statuses = found->second;
    }
    jobRunning_ = model.isJobRunning();
    canResumeCrawl_ = project && model.hasInterruptedCrawl(project->id);
    captures_.setProject(project);
    flagSummary_.setProject(project);
    buildStatuses_.setStatuses(statuses);
    emit changed();
}

QString CurrentProject::projectID() const {
    return project_ ? QString::fromStdString(project_->id.string()) : QString();
}

QString CurrentProject::displayName() const {
    return project_ ? QString::fromStdString(project_->displayName) : QString();
}

QString CurrentProject::sourceAddress() const {
    return project_ ? QString::fromStdString(project_->sourceURL.absoluteString()) : QString();
}

QString CurrentProject::spendText() const {
    return project_ ? StageTexts::spendText(*project_) : QString();
}

QString CurrentProject::crawlTitle() const {
    return project_ ? StageTexts::crawlTitle(*project_) : QString();
}

QString CurrentProject::crawlButtonText() const {
    return project_ ? StageTexts::crawlButton(*project_) : QString();
}

QString CurrentProject::failedAssetsText() const {
    return project_ ? StageTexts::failedAssets(*project_) : QString();
}

QString CurrentProject::overLimitText() const {
    if (!project_ || project_->pagesOverLimit <= 0) return {};
    const auto count = project_->pagesOverLimit;
    return "Page limit reached: " + QString::number(count) +
           (count == 1 ? " more page was" : " more pages were") + " found but not captured.";
}

QString CurrentProject::truncatedText() const {
    return project_ ? StageTexts::truncatedPages(*project_) : QString();
}

bool CurrentProject::estimateHasWork() const {
    return estimate_ && (!estimate_->plan.toBuild.empty() || estimate_->plan.needsDesign);
}

QString CurrentProject::estimateSummary() const {
    return estimate_ ? StageTexts::estimateSummary(estimate_->plan) : QString();
}

QString CurrentProject::estimateRange() const {
    return estimate_ ? StageTexts::estimateRange(estimate_->cost) : QString();
}

QString CurrentProject::estimateDetail() const {
    return estimate_ ? StageTexts::estimateDetail(estimate_->cost) : QString();
}

bool CurrentProject::canGoToPreview() const {
    return project_ && !jobRunning_ && !project_->builtPages.empty();
}

}  // namespace mossferry
