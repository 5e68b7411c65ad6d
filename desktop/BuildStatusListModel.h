#pragma once
#include <QtQml/qqmlregistration.h>
#include <map>
#include <string>
#include <vector>

#include "app/model/BuildStatus.h"
#include "desktop/KeyedListModel.h"

namespace mossferry {

/// The rebuild stage's list: one row per page of the current run, the shared design first.
class BuildStatusListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The statuses come from the application model.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, LabelRole, IsDesignRole, StateRole, StatusTextRole };
    Q_ENUM(Role)

    struct Row {
        QString key;
        QString label;
        bool isDesign = false;
        QString state;       ///< "queued", "running", "done" or "failed"
        QString statusText;  ///< "Queued", "1234 chars", the failure, or empty
        bool operator==(const Row&) const = default;
    };

    using KeyedListModel::KeyedListModel;

    /// Replaces the rows, announcing only the rows that came, went, moved or changed.
    void setStatuses(const std::map<std::string, BuildStatus>& statuses);
    /// Updates the row of one page in place; false when no row has that key.
    bool setStatus(const std::string& key, const BuildStatus& status);
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<Row> rows_;
};

}  // namespace mossferry
