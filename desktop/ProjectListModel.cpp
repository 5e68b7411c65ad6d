/*
 * Turns projects into display rows and serves them to the view by role. `setProjects` builds a
 * complete new set of rows and leaves it to `replaceRows` to bring `rows_` in line. The project's
 * id is the key, so a renamed project is still the same row.
 */
#include "desktop/ProjectListModel.h"

#include <QDateTime>
#include <QLocale>
#include <map>

#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

/// "Created 15/12/2026 09:30 · ": the date in the user's short format, and the minute.
QString createdText(const Project& project) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(project.createdAt.time_since_epoch());
    const QDateTime created = QDateTime::fromSecsSinceEpoch(seconds.count());
    return "Created " + QLocale().toString(created.date(), QLocale::ShortFormat) + " " +
           created.time().toString("HH:mm") + " \u00B7 ";
}

}  // namespace

void ProjectListModel::setProjects(const std::vector<Project>& projects) {
    std::map<std::string, int> names;
    // Names are counted in a pass of their own because the first of two equal names must already
    // know of the second. With two projects called "Shop" the count is 2, and both rows get the
    // date.
    for (const auto& project : projects) ++names[project.displayName];
    std::vector<Row> rows;
    for (const auto& project : projects)
        rows.push_back({QString::fromStdString(project.id.string()),
                        QString::fromStdString(project.displayName),
                        (names[project.displayName] > 1 ? createdText(project) : QString()) +
                            StageTexts::projectRowDetail(project)});
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.projectID; });
}

int ProjectListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
    // Also rejects rows out of range, which protects the access below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case ProjectIDRole: return row.projectID;
    case NameRole: return row.name;
    case DetailRole: return row.detail;
    }
    return {};
}

QHash<int, QByteArray> ProjectListModel::roleNames() const {
    return {{ProjectIDRole, "projectID"}, {NameRole, "name"}, {DetailRole, "detail"}};
}

}  // namespace mossferry
