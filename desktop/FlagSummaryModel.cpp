/*
 * Turns a project's feature flags into display rows and serves them by role. `setProject` builds a
 * complete new list and leaves finding the differences to `replaceRows`; without a project the
 * list becomes empty.
 */
#include "desktop/FlagSummaryModel.h"

#include "desktop/StageTexts.h"

namespace mossferry {

namespace {

// A string view need not end in a null character, so the size is passed along.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

}  // namespace

void FlagSummaryModel::setProject(const Project* project) {
    std::vector<Row> rows;
    if (project) {
        const auto present = project->flags();
        for (FeatureFlag flag : FeatureFlags::allCases)
            if (present.contains(flag))
                rows.push_back({text(FeatureFlags::label(flag)), FeatureFlags::isMigrated(flag),
                                text(FeatureFlags::migrationNote(flag)),
                                StageTexts::flagPages(*project, flag)});
    }
    // The label is the key: a row with a new note or new pages stays in place, while a changed
    // label makes a different row.
    replaceRows(rows_, std::move(rows), [](const Row& row) { return row.label; });
}

int FlagSummaryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant FlagSummaryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case LabelRole: return row.label;
    case MigratedRole: return row.migrated;
    case NoteRole: return row.note;
    case PagesRole: return row.pages;
    }
    return {};
}

QHash<int, QByteArray> FlagSummaryModel::roleNames() const {
    return {{LabelRole, "label"}, {MigratedRole, "migrated"}, {NoteRole, "note"}, {PagesRole, "pages"}};
}

}  // namespace mossferry
