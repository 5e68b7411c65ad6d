// The ui test program's entry: one Qt application for every test, on the platform the test
// run asks for (the offscreen one unless told otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "desktop/DesktopStyle.h"
#include "desktop/PreviewSchemeHandler.h"

Q_IMPORT_QML_PLUGIN(MossferryPlugin)

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session bus, D-Bus clients would start one of their own that outlives the
    // test; an address that cannot connect makes them fail at once instead.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // The web engine's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    mossferry::PreviewSchemeHandler::registerScheme();
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    mossferry::applyDesktopStyle();
    return RUN_ALL_TESTS();
}
