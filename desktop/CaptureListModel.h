#pragma once
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "core/project/Project.h"
#include "desktop/KeyedListModel.h"

namespace mossferry {

/// The crawl stage's table: one row per capture of a project, in capture order.
class CaptureListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The captures come from the application model.")
public:
    enum Role { PathRole = Qt::UserRole + 1, TitleRole, FlagsRole, BuiltRole };
    Q_ENUM(Role)

    struct Row {
        QString path;
        QString title;
        QVariantList flags;  ///< one {label, migrated} map per flag, in the capture's order
        bool built = false;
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
