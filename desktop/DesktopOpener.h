#pragma once
#include <QString>
#include <QUrl>
#include <optional>

namespace mossferry {

/// Hands a folder, a file or a web address to the desktop (its file manager, its browser).
namespace DesktopOpener {

/// Opens `target`; `what` names it for the reason ("the exported folder", "the report").
/// Returns why nothing could open it, in words that say where it is, so that the window can
/// tell the user; absent once the desktop took it. Only file, http and https addresses are
/// handed on.
std::optional<QString> open(const QUrl& target, const QString& what);

/// The reason told when nothing opened `target`.
QString failure(const QUrl& target, const QString& what);

}  // namespace DesktopOpener

}  // namespace mossferry
