#pragma once
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "core/project/Project.h"
#include "desktop/KeyedListModel.h"

namespace mossferry {

/// The estimate stage's "What will be migrated" rows: one per feature flag the project's
/// captures have, in the flags' fixed order.
class FlagSummaryModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The flags come from the application model.")
public:
    enum Role { LabelRole = Qt::UserRole + 1, MigratedRole, NoteRole, PagesRole };
    Q_ENUM(Role)

    struct Row {
        QString label;
        bool migrated = false;
        QString note;
        QString pages;  ///< "On: /a, /b …"
        bool operator==(const Row&) const = default;
    };

    using KeyedListModel::KeyedListModel;

    /// Replaces the rows, announcing only the rows that came, went, moved or changed.
    void setProject(const Project* project);
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Row> rows_;
};

}  // namespace mossferry
