/*
 * Hands file and web addresses to the desktop and turns a refusal or a failed launch into a
 * sentence for the user.
 */
#include "desktop/DesktopOpener.h"

#include <QDesktopServices>

namespace mossferry {

QString DesktopOpener::failure(const QUrl& target, const QString& what) {
    const QString where = target.isLocalFile() ? target.toLocalFile() : target.toString();
    const QString program = target.isLocalFile() ? "file manager" : "web browser";
    return "Couldn't open " + what + ": no " + program + " could be started on this desktop. It is at " + where +
           "; open it from there yourself, or install one.";
}

std::optional<QString> DesktopOpener::open(const QUrl& target, const QString& what) {
    const QString scheme = target.scheme();
    // A bare path such as "/tmp/out" has an empty scheme and is refused.
    if (scheme != "file" && scheme != "http" && scheme != "https")
        return "Couldn't open " + what + ": " + target.toString() + " is neither a file nor a web address.";
    if (QDesktopServices::openUrl(target)) return std::nullopt;
    return failure(target, what);
}

}  // namespace mossferry
