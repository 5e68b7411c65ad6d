#pragma once
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "core/project/Project.h"
#include "core/site/MigrationReport.h"
#include "desktop/KeyedListModel.h"

namespace mossferry {

/// The preview stage's page list: one row per rebuilt page, in ascending order of path, with
/// the badge of its content check (the share of the original's text it kept) and of its
/// audit (its weight on a phone beside the original's).
class PreviewPageListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pages come from the application model.")
public:
    enum Role { PathRole = Qt::UserRole + 1, TextKeptRole, BadgeTextRole, LevelRole, WeightTextRole, WeightLevelRole };
    Q_ENUM(Role)

    struct Row {
        QString path;
        double textKept = -1;  ///< 0 to 1; -1 while the page has no figure (not checked or not rebuilt)
        QString badgeText;     ///< "97%", "not rebuilt", or empty while not checked
        QString level;         ///< the badge's colour: "good", "warning", "bad" or "none"
        QString weightText;    ///< the audit's phone weight ratio, "0.42×"; empty while not audited
        QString weightLevel = "none";  ///< its colour, named as `level`
        bool operator==(const Row&) const = default;
    };

    using KeyedListModel::KeyedListModel;

    /// Replaces the rows with the project's rebuilt pages and their figures in `report` (none:
    /// no badges), announcing only the rows that came, went or changed.
    void setPages(const Project* project, const MigrationReport* report);
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Row> rows_;
};

}  // namespace mossferry
