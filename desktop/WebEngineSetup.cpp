#include "desktop/WebEngineSetup.h"

#include <unistd.h>

#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "desktop/PreviewSchemeHandler.h"

namespace mossferry {

void prepareWebEngine() {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    PreviewSchemeHandler::registerScheme();
    QtWebEngineQuick::initialize();
}

}  // namespace mossferry
