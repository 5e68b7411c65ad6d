#include "desktop/ProjectListModel.h"

#include "desktop/StageTexts.h"

namespace mossferry {

void ProjectListModel::setProjects(const std::vector<Project>& projects) {
    std::vector<Row> rows;
    for (const auto& project : projects)
        rows.push_back({QString::fromStdString(project.id.string()),
                        QString::fromStdString(project.displayName),
                        StageTexts::projectRowDetail(project)});
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.projectID; });
}

int ProjectListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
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
