/*
 * Turns the current project's figures into the crawl stage's wording. The getters look the project
 * up on each call and keep no text here. With no project, the texts are empty and the step to the
 * estimate is refused.
 */
#include "desktop/CrawlViewRules.h"

#include "core/capture/PageLimitText.h"
#include "desktop/StageTexts.h"

namespace mossferry {

QString CrawlViewRules::overLimitText(std::int64_t count) {
    return count > 0 ? QString::fromStdString(PageLimitText::reached(count)) : QString();
}

QString CrawlViewRules::resumeText(std::int64_t kept) {
    return "Resume Crawl (keeps " + QString::number(kept) + (kept == 1 ? " page)" : " pages)");
}

// These are the project signals after which the texts may read differently. A getter that starts
// to use other project data needs that data's signal here too, or bound views keep their old text.
CrawlViewRules::CrawlViewRules(QObject* parent)
    : StageViewRules({&CurrentProject::identityChanged, &CurrentProject::capturesChanged,
                      &CurrentProject::interruptedCrawlChanged, &CurrentProject::jobRunningChanged},
                     parent) {}

QString CrawlViewRules::title() const { return shown() ? StageTexts::crawlTitle(*shown()) : QString(); }

QString CrawlViewRules::buttonText() const { return shown() ? StageTexts::crawlButton(*shown()) : QString(); }

QString CrawlViewRules::failedAssetsText() const {
    return shown() ? StageTexts::failedAssets(*shown()) : QString();
}

QString CrawlViewRules::overLimitText() const { return shown() ? overLimitText(shown()->pagesOverLimit) : QString(); }

QString CrawlViewRules::resumeText() const { return project() ? resumeText(project()->interruptedCrawlPages()) : QString(); }

bool CrawlViewRules::canGoToEstimate() const {
    return project() && canGoToEstimate(project()->hasCaptures(), project()->jobRunning());
}

}  // namespace mossferry
