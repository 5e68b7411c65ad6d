/*
 * Joins three sources by path into the preview's page rows: the project's built pages decide which
 * rows exist, the report supplies the text badge and the audit the weight badge. setPages builds
 * the whole list afresh and lets replaceRows turn the stored rows into it, so that views see only
 * the differences. A built page that the report or the audit lacks still gets its row, with the
 * defaults.
 */
#include "desktop/PreviewPageListModel.h"

#include <map>

#include "desktop/AuditRules.h"
#include "desktop/ContentCheckRules.h"

namespace mossferry {

namespace {

QString qString(const std::string& text) { return QString::fromStdString(text); }

/// Every page of the report by path.
std::map<std::string, const PageReport*> byPath(const MigrationReport* report) {
    std::map<std::string, const PageReport*> pages;
    if (!report) return pages;
    // emplace keeps the first entry for a path, so a page in both lists is taken from `pages`. The
    // pointers reach into the report and must not outlive it.
    for (const auto* list : {&report->pages, &report->notRebuilt})
        for (const auto& page : *list) pages.emplace(page.path, &page);
    return pages;
}

PreviewPageListModel::Row rowOf(const std::string& path, const PageReport* page) {
    PreviewPageListModel::Row row{qString(path), -1, {}, "none", {}, "none"};
    if (!page) return row;
    // -1 means no figure, which keeps it apart from a page that was checked and kept 0 of its
    // text.
    row.textKept = page->rebuilt && page->textKept ? *page->textKept : -1;
    row.badgeText = qString(ContentCheckRules::badgeText(*page));
    row.level = qString(ContentCheckRules::levelName(ContentCheckRules::level(*page)));
    return row;
}

}  // namespace

void PreviewPageListModel::setPages(const Project* project, const MigrationReport* report) {
    std::vector<Row> rows;
    if (project) {
        const auto checked = byPath(report);
        std::map<std::string, AuditRules::WeightBadge> weights;
        if (const auto audit = AuditSummary::of(*project))
            for (const auto& page : audit->pages) weights.emplace(page.path, AuditRules::weightBadge(page));
        // The map keeps the paths in ascending order.
        for (const auto& [path, built] : project->builtPages) {
            const auto found = checked.find(path);
            auto row = rowOf(path, found == checked.end() ? nullptr : found->second);
            if (const auto weight = weights.find(path); weight != weights.end()) {
                row.weightText = qString(weight->second.text);
                row.weightLevel = qString(ContentCheckRules::levelName(weight->second.level));
            }
            rows.push_back(std::move(row));
        }
    }
    // Old and new rows both ascend by path, so rows are inserted, removed or changed in place and
    // need no moves.
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.path; });
}

int PreviewPageListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a row has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PreviewPageListModel::data(const QModelIndex& index, int role) const {
    // Rejects an invalid index before its row is used to reach into the vector.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case PathRole: return row.path;
    case TextKeptRole: return row.textKept;
    case BadgeTextRole: return row.badgeText;
    case LevelRole: return row.level;
    case WeightTextRole: return row.weightText;
    case WeightLevelRole: return row.weightLevel;
    }
    return {};
}

QHash<int, QByteArray> PreviewPageListModel::roleNames() const {
    return {{PathRole, "path"}, {TextKeptRole, "textKept"}, {BadgeTextRole, "badgeText"}, {LevelRole, "level"},
            {WeightTextRole, "weightText"}, {WeightLevelRole, "weightLevel"}};
}

}  // namespace mossferry
