#pragma once
#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/model/BuildStatus.h"
#include "app/model/EstimateInfo.h"
#include "core/project/Project.h"
#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/RebuildPlanner.h"

namespace mossferry {

/// The words and numbers the project and stage views show, computed from the model's
/// values so that the views only bind to them.
namespace StageTexts {

/// "Claude spend: $1.23" at the one price list; empty while no output token was spent.
QString spendText(const Project& project);
/// A sidebar row's second line: "Squarespace · 12 pages".
QString projectRowDetail(const Project& project);

/// "Crawl the site" before any capture, else "N pages captured".
QString crawlTitle(const Project& project);
/// "Start Crawl" before any capture, else "Re-crawl".
QString crawlButton(const Project& project);
/// "N images or files couldn't be downloaded. …"; empty when none failed.
QString failedAssets(const Project& project);
/// Whether the capture's rebuilt page exists and was made from its current content.
bool isBuilt(const Project& project, const PageCapture& capture);

/// "On: " and the paths of the first six captures with `flag`, then " …" when more have it.
QString flagPages(const Project& project, FeatureFlag flag);
/// "Very long pages were truncated: " and every truncated path; empty when none was.
QString truncatedPages(const Project& project);

/// "N pages to rebuild, M unchanged, plus the shared design, K removed."
QString estimateSummary(const RebuildPlan& plan);
/// "Now: $low-$high, about N min": the streamed rebuild.
QString estimateRange(const EstimateInfo& info);
/// "Economy: $low-$high, usually within an hour (at most 24 h)": the batch rebuild.
QString estimateEconomy(const EstimateInfo& info);
/// "N Claude calls · 12,345 input tokens · model at high effort. …", digits grouped the
/// user's way.
QString estimateDetail(const CostEstimate& cost);

/// A rebuild's statuses in the list's order: by key, with "design" counted as "" so that
/// the shared design comes first.
std::vector<std::pair<std::string, BuildStatus>> rebuildOrder(
    const std::map<std::string, BuildStatus>& statuses);
/// A rebuild row's left text: the design's name, or the page path.
QString buildRowLabel(const std::string& key);
/// A rebuild row's right text: "Queued", "N chars", the failure message, or empty when done.
QString buildStatusText(const BuildStatus& status);

/// How many log lines the log view shows.
inline constexpr std::size_t logLines = 200;
/// The last `logLines` lines, joined with line feeds.
QString logTail(const std::vector<std::string>& log);

}  // namespace StageTexts

}  // namespace mossferry
