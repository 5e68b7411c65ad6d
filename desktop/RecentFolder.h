#pragma once
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace mossferry {

/// Where the export's and the report's dialogs start: the last folder either of them went to
/// while the app runs, as long as it still exists; else the home folder.
class RecentFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl folder READ folder NOTIFY folderChanged)

public:
    explicit RecentFolder(QObject* parent = nullptr);

    QUrl folder() const;
    /// After an export or a save: `used` is the folder itself, or a file in it.
    Q_INVOKABLE void remember(const QUrl& used);
    /// The file name of `offered` in `folder`, for a save dialog's first answer.
    Q_INVOKABLE QUrl place(const QUrl& offered) const;

signals:
    void folderChanged();

private:
    QUrl last_;
};

}  // namespace mossferry
