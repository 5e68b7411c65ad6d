#pragma once
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace mossferry {

/// The preview's page list in the order the user chose: by path, or worst first (the least
/// text kept first, pages without a figure last, ties by path). Follows its source's changes.
class PreviewPageSortModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The preview view's rules own the sorted list.")
    Q_PROPERTY(bool worstFirst READ worstFirst WRITE setWorstFirst NOTIFY worstFirstChanged)

public:
    explicit PreviewPageSortModel(QObject* parent = nullptr);

    bool worstFirst() const { return worstFirst_; }
    void setWorstFirst(bool worstFirst);
    /// The row of the page at `path`; -1 when the list has none.
    int rowOf(const QString& path) const;

signals:
    void worstFirstChanged();

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool worstFirst_ = false;
};

}  // namespace mossferry
