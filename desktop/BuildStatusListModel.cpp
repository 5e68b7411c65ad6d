#include "desktop/BuildStatusListModel.h"

#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

QString stateName(BuildStatus::Kind kind) {
    switch (kind) {
    case BuildStatus::Kind::queued: return "queued";
    case BuildStatus::Kind::running: return "running";
    case BuildStatus::Kind::done: return "done";
    case BuildStatus::Kind::failed: return "failed";
    }
    return {};
}

bool sameKeys(const std::vector<BuildStatusListModel::Row>& a,
              const std::vector<BuildStatusListModel::Row>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key) return false;
    return true;
}

}  // namespace

void BuildStatusListModel::setStatuses(const std::map<std::string, BuildStatus>& statuses) {
    std::vector<Row> rows;
    for (const auto& [key, status] : StageTexts::rebuildOrder(statuses))
        rows.push_back({QString::fromStdString(key), StageTexts::buildRowLabel(key), key == "design",
                        stateName(status.kind), StageTexts::buildStatusText(status)});
    if (!sameKeys(rows, rows_)) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int BuildStatusListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant BuildStatusListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case KeyRole: return row.key;
    case LabelRole: return row.label;
    case IsDesignRole: return row.isDesign;
    case StateRole: return row.state;
    case StatusTextRole: return row.statusText;
    }
    return {};
}

QHash<int, QByteArray> BuildStatusListModel::roleNames() const {
    return {{KeyRole, "key"}, {LabelRole, "label"}, {IsDesignRole, "isDesign"},
            {StateRole, "state"}, {StatusTextRole, "statusText"}};
}

}  // namespace mossferry
