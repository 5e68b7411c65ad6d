/*
 * Lists a project's captured pages for a QML table, copying what each row shows so that reading a
 * cell does not go back to the project. Each call to setProject() builds the complete list and
 * compares it with the present one by page path.
 */
#include "desktop/CaptureListModel.h"

#include <QVariantMap>

#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

// Each flag becomes a map because QML can read its entries by name. The label is converted with an
// explicit length, so it needs no terminating zero.
QVariantList badges(const PageCapture& capture) {
    QVariantList list;
    for (FeatureFlag flag : capture.flags) {
        const auto label = FeatureFlags::label(flag);
        list.append(QVariantMap{{"label", QString::fromUtf8(label.data(), qsizetype(label.size()))},
                                {"migrated", FeatureFlags::isMigrated(flag)}});
    }
    return list;
}

}  // namespace

void CaptureListModel::setProject(const Project* project) {
    std::vector<Row> rows;
    // A null project gives no rows, which empties the table.
    if (project)
        for (const auto& capture : project->captures)
            rows.push_back({QString::fromStdString(capture.path), QString::fromStdString(capture.title),
                            badges(capture), StageTexts::isBuilt(*project, capture)});
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.path; });
}

int CaptureListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CaptureListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case PathRole: return row.path;
    case TitleRole: return row.title;
    case FlagsRole: return row.flags;
    case BuiltRole: return row.built;
    }
    return {};
}

QHash<int, QByteArray> CaptureListModel::roleNames() const {
    return {{PathRole, "path"}, {TitleRole, "title"}, {FlagsRole, "flags"}, {BuiltRole, "built"}};
}

}  // namespace mossferry
