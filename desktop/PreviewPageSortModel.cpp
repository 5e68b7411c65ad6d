/*
 * Sorts the preview list by source order or by text kept, and finds a page's row in the sorted
 * order.
 */
#include "desktop/PreviewPageSortModel.h"

#include "desktop/PreviewPageListModel.h"

namespace mossferry {

PreviewPageSortModel::PreviewPageSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
    // A proxy without a sort column keeps the source order and would not use `lessThan`.
    sort(0);
}

void PreviewPageSortModel::setWorstFirst(bool worstFirst) {
    if (worstFirst == worstFirst_) return;
    worstFirst_ = worstFirst;
    // The proxy cannot see the flag change, so it must be told to sort again.
    invalidate();
    emit worstFirstChanged();
}

int PreviewPageSortModel::rowOf(const QString& path) const {
    for (int row = 0; row < rowCount(); ++row)
        if (index(row, 0).data(PreviewPageListModel::PathRole).toString() == path) return row;
    return -1;
}

bool PreviewPageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (worstFirst_) {
        // A page without a figure (-1) goes after every checked page.
        const auto key = [](const QModelIndex& index) {
            const double kept = index.data(PreviewPageListModel::TextKeptRole).toDouble();
            // Shares end at 1, so 2.0 sorts last: 0.4, 0.97, then no figure.
            return kept < 0 ? 2.0 : kept;
        };
        const double a = key(left), b = key(right);
        if (a != b) return a < b;
    }
    // The source's order: by path.
    return left.row() < right.row();
}

}  // namespace mossferry
