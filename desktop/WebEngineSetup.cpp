#include "desktop/WebEngineSetup.h"

#include <unistd.h>

#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "desktop/PreviewSchemeHandler.h"

namespace mossferry {

void prepareWebEngine() {
    // The engine refuses to start as root with its sandbox on; Qt's own switch leaves any
    // flags the user passes in QTWEBENGINE_CHROMIUM_FLAGS as they are.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    PreviewSchemeHandler::registerScheme();
    QtWebEngineQuick::initialize();
}

}  // namespace mossferry
