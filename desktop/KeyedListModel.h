#pragma once
#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <set>
#include <vector>

namespace mossferry {

/// The base of the desktop's list models: rows are values with a key (a path, an id), and a
/// new list of rows is put in place of the old one row by row, so that views keep their
/// delegates, scroll position and selection. A row whose value changed is announced with
/// `dataChanged` for that row only; rows that came, went or moved are inserted, removed or
/// moved; the list is never reset.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QAbstractListModel::QAbstractListModel;

protected:
    /// Turns `rows` into `next`, matching rows by `keyOf(row)` (a value with `<` and `==`).
    template <class Row, class KeyOf>
    void replaceRows(std::vector<Row>& rows, std::vector<Row> next, KeyOf keyOf) {
        if (rows.empty() || next.empty()) return replaceAll(rows, std::move(next));
        removeRowsNotIn(rows, next, keyOf);
        if (rows.empty()) return replaceAll(rows, std::move(next));
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (i < rows.size() && keyOf(rows[i]) == keyOf(next[i])) {
                replaceRow(rows, i, std::move(next[i]));
            } else if (auto later = findFrom(rows, i + 1, keyOf(next[i]), keyOf); later < rows.size()) {
                moveRow(rows, later, i);
                replaceRow(rows, i, std::move(next[i]));
            } else {
                beginInsertRows({}, int(i), int(i));
                rows.insert(rows.begin() + std::ptrdiff_t(i), std::move(next[i]));
                endInsertRows();
            }
        }
        // Left over only when keys repeat.
        if (rows.size() > next.size()) {
            beginRemoveRows({}, int(next.size()), int(rows.size()) - 1);
            rows.resize(next.size());
            endRemoveRows();
        }
    }

    /// Puts `row` at `index` when it differs from what is there, announcing that row only.
    template <class Row>
    void replaceRow(std::vector<Row>& rows, std::size_t index, Row row) {
        if (rows[index] == row) return;
        rows[index] = std::move(row);
        emit dataChanged(this->index(int(index)), this->index(int(index)));
    }

private:
    template <class Row>
    void replaceAll(std::vector<Row>& rows, std::vector<Row> next) {
        if (!rows.empty()) {
            beginRemoveRows({}, 0, int(rows.size()) - 1);
            rows.clear();
            endRemoveRows();
        }
        if (!next.empty()) {
            beginInsertRows({}, 0, int(next.size()) - 1);
            rows = std::move(next);
            endInsertRows();
        }
    }

    template <class Row, class KeyOf>
    void removeRowsNotIn(std::vector<Row>& rows, const std::vector<Row>& next, KeyOf keyOf) {
        std::set<decltype(keyOf(next.front()))> kept;
        for (const auto& row : next) kept.insert(keyOf(row));
        for (std::size_t i = rows.size(); i-- > 0;) {
            if (kept.contains(keyOf(rows[i]))) continue;
            beginRemoveRows({}, int(i), int(i));
            rows.erase(rows.begin() + std::ptrdiff_t(i));
            endRemoveRows();
        }
    }

    template <class Row, class Key, class KeyOf>
    static std::size_t findFrom(const std::vector<Row>& rows, std::size_t from, const Key& key, KeyOf keyOf) {
        for (std::size_t j = from; j < rows.size(); ++j)
            if (keyOf(rows[j]) == key) return j;
        return rows.size();
    }

    /// Moves the row at `from` to `to`, which lies before it.
    template <class Row>
    void moveRow(std::vector<Row>& rows, std::size_t from, std::size_t to) {
        beginMoveRows({}, int(from), int(from), {}, int(to));
        Row moved = std::move(rows[from]);
        rows.erase(rows.begin() + std::ptrdiff_t(from));
        rows.insert(rows.begin() + std::ptrdiff_t(to), std::move(moved));
        endMoveRows();
    }
};

}  // namespace mossferry
