/*
 * Turns the map of build statuses into display rows for a QML list, with all texts worked out when
 * a row is made rather than when it is read. A whole run goes through setStatuses(), which orders
 * the rows, while a single page's progress goes through setStatus(), which touches one row and
 * leaves adding rows to its caller.
 */
#include "desktop/BuildStatusListModel.h"

#include <algorithm>

#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

// These words are what the views receive through StateRole, so renaming one means changing the
// views that compare it.
QString stateName(BuildStatus::Kind kind) {
    switch (kind) {
    case BuildStatus::Kind::queued: return "queued";
    case BuildStatus::Kind::running: return "running";
    case BuildStatus::Kind::done: return "done";
    case BuildStatus::Kind::failed: return "failed";
    }
    return {};
}

BuildStatusListModel::Row rowOf(const std::string& key, const BuildStatus& status) {
    return {QString::fromStdString(key), StageTexts::buildRowLabel(key), key == "design", stateName(status.kind),
            StageTexts::buildStatusText(status)};
}

}  // namespace

void BuildStatusListModel::setStatuses(const std::map<std::string, BuildStatus>& statuses) {
    std::vector<Row> rows;
    for (const auto& [key, status] : StageTexts::rebuildOrder(statuses)) rows.push_back(rowOf(key, status));
    // The key identifies a row across the old and new lists, which lets a changed row be told
    // apart from a new one.
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.key; });
}

bool BuildStatusListModel::setStatus(const std::string& key, const BuildStatus& status) {
    const QString wanted = QString::fromStdString(key);
    auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.key == wanted; });
    if (found == rows_.end()) return false;
    replaceRow(rows_, std::size_t(found - rows_.begin()), rowOf(key, status));
    return true;
}

int BuildStatusListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant BuildStatusListModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, foreign and out-of-range indexes, so the row lookup below stays within the
    // vector.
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
