/*
 * Turns projects, rebuild plans, estimates, build statuses and log lines into the strings the
 * views display. The functions keep no state between calls and only read what they are given, so
 * they can be called in any order. Most build their line from three local helpers for UTF-8
 * conversion, dollar amounts and counted nouns. Several return an empty string when there is
 * nothing to report, which a view can take as "show nothing".
 */
#include "desktop/StageTexts.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>

#include "core/claude/ClaudeClient.h"
#include "core/claude/ModelPricing.h"
#include "core/project/SitePlatform.h"
#include "core/rebuild/EstimateLines.h"

namespace mossferry {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

// Formats with a point whatever the user's locale, so 1.5 gives "$1.50".
QString dollars(double amount) { return QString::asprintf("$%.2f", amount); }

// "1 page", "2 pages".
QString counted(std::size_t count, const char* one, const char* many) {
    // Only exactly one takes the singular, so zero reads "0 pages". The nouns are read as Latin-1,
    // so keep them to that character set.
    return QString::number(count) + ' ' + QLatin1String(count == 1 ? one : many);
}

}  // namespace

QString StageTexts::spendText(const Project& project) {
    // Output tokens alone decide this: usage with input tokens but no output still gives an empty
    // text.
    if (project.totalUsage.outputTokens < 1) return {};
    return "Claude spend: " + dollars(project.totalUsage.cost(ModelPricing::opus55));
}

QString StageTexts::projectRowDetail(const Project& project) {
    return text(SitePlatforms::displayName(project.platform)) + QStringLiteral(" · ") +
           counted(project.captures.size(), "page", "pages");
}

QString StageTexts::crawlTitle(const Project& project) {
    if (project.captures.empty()) return "Crawl the site";
    return counted(project.captures.size(), "page", "pages") + " captured";
}

QString StageTexts::crawlButton(const Project& project) {
    return project.captures.empty() ? "Start Crawl" : "Re-crawl";
}

QString StageTexts::failedAssets(const Project& project) {
    if (project.failedAssets.empty()) return {};
    // The singular needs its own sentence, since "It'll" and "They'll" differ as well as the noun.
    if (project.failedAssets.size() == 1)
        return "1 image or file couldn't be downloaded. It'll be missing from the rebuild.";
    return QString::number(project.failedAssets.size()) +
           " images or files couldn't be downloaded. They'll be missing from the rebuild.";
}

bool StageTexts::isBuilt(const Project& project, const PageCapture& capture) {
    auto built = project.builtPages.find(capture.path);
    // A page built from an earlier capture counts as not built once the content hash differs. The
    // end check must come first, as `built` can't be dereferenced without a match.
    return built != project.builtPages.end() && built->second.sourceHash == capture.contentHash();
}

QString StageTexts::flagPages(const Project& project, FeatureFlag flag) {
    constexpr int shown = 6;
    QStringList paths;
    int count = 0;
    for (const auto& capture : project.captures) {
        if (std::find(capture.flags.begin(), capture.flags.end(), flag) == capture.flags.end())
            continue;
        // The count goes up for every match, but only the first six add a path. With eight
        // matches, six paths are listed and `count` ends at 8, which brings the ellipsis below;
        // with exactly six there is none.
        if (count++ < shown) paths << text(capture.path);
    }
    QString line = "On: " + paths.join(", ");
    if (count > shown) line += QStringLiteral(" …");
    return line;
}

QString StageTexts::truncatedPages(const Project& project) {
    QStringList paths;
    for (const auto& capture : project.captures)
        if (capture.truncated) paths << text(capture.path);
    if (paths.isEmpty()) return {};
    return "Very long pages were truncated: " + paths.join(", ");
}

QString StageTexts::estimateSummary(const RebuildPlan& plan) {
    // The first two counts appear even when zero; the design and the removed pages only when they
    // apply. One page to build, four unchanged, a design and two removed give "1 page to rebuild,
    // 4 unchanged, plus the shared design, 2 removed."
    QString line = counted(plan.toBuild.size(), "page", "pages") + " to rebuild, " +
                   QString::number(plan.unchanged.size()) + " unchanged";
    if (plan.needsDesign) line += ", plus the shared design";
    if (!plan.removed.empty()) line += ", " + QString::number(plan.removed.size()) + " removed";
    return line + ".";
}

QString StageTexts::estimateRange(const EstimateInfo& info) {
    return QString::fromStdString(EstimateLines::now(info.cost, info.minutes));
}

QString StageTexts::estimateEconomy(const EstimateInfo& info) {
    return QString::fromStdString(EstimateLines::economy(info.economy));
}

QString StageTexts::estimateDetail(const CostEstimate& cost) {
    return counted(std::size_t(cost.calls), "Claude call", "Claude calls") + QStringLiteral(" · ") +
           QLocale().toString(qlonglong(cost.inputTokens)) + QStringLiteral(" input tokens · ") +
           ClaudeClient::defaultModel +
           " at high effort. Thinking tokens are what make the range wide.";
}

std::vector<std::pair<std::string, BuildStatus>> StageTexts::rebuildOrder(
    const std::map<std::string, BuildStatus>& statuses) {
    // The map already iterates in key order, so the sort below only has to move "design" forward.
    std::vector<std::pair<std::string, BuildStatus>> rows(statuses.begin(), statuses.end());
    // An empty string sorts before any other key, which puts "design" ahead of paths such as
    // "/about". The returned key is a copy made for each comparison.
    auto sortKey = [](const std::string& key) { return key == "design" ? std::string() : key; };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return sortKey(a.first) < sortKey(b.first); });
    return rows;
}

QString StageTexts::buildRowLabel(const std::string& key) {
    return key == "design" ? QStringLiteral("Shared design (CSS, header, footer)") : text(key);
}

QString StageTexts::buildStatusText(const BuildStatus& status) {
    // There is no default case, so compilers that check switches can warn when a new kind is
    // added. The return after the switch covers a value outside the listed kinds.
    switch (status.kind) {
    case BuildStatus::Kind::queued: return "Queued";
    case BuildStatus::Kind::running: return QString::number(status.chars) + " chars";
    case BuildStatus::Kind::done: return {};
    case BuildStatus::Kind::failed: return text(status.message);
    }
    return {};
}

QString StageTexts::logTail(const std::vector<std::string>& log) {
    // Sizes are unsigned, so subtracting from a shorter log would wrap to a huge index; hence the
    // check. With 250 lines it starts at index 50, with 150 at 0.
    const std::size_t first = log.size() > logLines ? log.size() - logLines : 0;
    QStringList lines;
    for (std::size_t i = first; i < log.size(); ++i) lines << text(log[i]);
    return lines.join('\n');
}

}  // namespace mossferry
