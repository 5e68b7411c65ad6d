/*
 * Keeps the last local folder used as a starting place, checking on each query that it still
 * exists.
 */
#include "desktop/RecentFolder.h"

#include <QDir>
#include <QFileInfo>

namespace mossferry {

RecentFolder::RecentFolder(QObject* parent) : QObject(parent) {}

QUrl RecentFolder::folder() const {
    if (last_.isLocalFile() && QFileInfo(last_.toLocalFile()).isDir()) return last_;
    return QUrl::fromLocalFile(QDir::homePath());
}

void RecentFolder::remember(const QUrl& used) {
    if (!used.isLocalFile()) return;
    const QFileInfo info(used.toLocalFile());
    // Whatever is not an existing directory counts as a file: /home/a/site.zip gives /home/a.
    const QUrl folder = QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
    if (folder == last_) return;
    last_ = folder;
    emit folderChanged();
}

QUrl RecentFolder::place(const QUrl& offered) const {
    // Only the last path segment is kept.
    const QString name = QFileInfo(offered.path()).fileName();
    return QUrl::fromLocalFile(QDir(folder().toLocalFile()).filePath(name));
}

}  // namespace mossferry
