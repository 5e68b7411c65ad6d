#pragma once
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

#include "desktop/StageViewRules.h"

namespace mossferry {

/// What the crawl stage says for the current project: its title, its button, what the last
/// crawl left out, and the offer to resume an interrupted one.
class CrawlViewRules : public StageViewRules {
    Q_OBJECT
    QML_ELEMENT
    /// "Crawl the site" before any capture, else "N pages captured".
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QString failedAssetsText READ failedAssetsText NOTIFY changed)
    /// Empty unless the last crawl reached its page limit.
    Q_PROPERTY(QString overLimitText READ overLimitText NOTIFY changed)
    Q_PROPERTY(QString resumeText READ resumeText NOTIFY changed)
    /// "Go to Estimate": pages captured and no job running.
    Q_PROPERTY(bool canGoToEstimate READ canGoToEstimate NOTIFY changed)

public:
    explicit CrawlViewRules(QObject* parent = nullptr);

    /// "Page limit reached: 37 more pages were found but not captured."; empty for none.
    static QString overLimitText(std::int64_t count);
    /// "Resume Crawl (keeps 3 pages)" for the pages an interrupted crawl keeps.
    static QString resumeText(std::int64_t kept);
    static bool canGoToEstimate(bool hasCaptures, bool jobRunning) { return hasCaptures && !jobRunning; }

    QString title() const;
    QString buttonText() const;
    QString failedAssetsText() const;
    QString overLimitText() const;
    QString resumeText() const;
    bool canGoToEstimate() const;

private:
    const Project* shown() const { return project() ? project()->project() : nullptr; }
};

}  // namespace mossferry
