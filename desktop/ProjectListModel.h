#pragma once
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "core/project/Project.h"
#include "desktop/KeyedListModel.h"

namespace mossferry {

/// The sidebar's rows: every project in the model's order, newest first.
class ProjectListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The projects come from the application model.")
public:
    enum Role { ProjectIDRole = Qt::UserRole + 1, NameRole, DetailRole };
    Q_ENUM(Role)

    struct Row {
        QString projectID;
        QString name;
        QString detail;  ///< "Squarespace · 12 pages", after the created date when names repeat
        bool operator==(const Row&) const = default;
    };

    using KeyedListModel::KeyedListModel;

    /// Replaces the rows, announcing only the rows that came, went, moved or changed. Rows
    /// whose name another row has too begin their detail with their created date and time.
    void setProjects(const std::vector<Project>& projects);
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Row> rows_;
};

}  // namespace mossferry
