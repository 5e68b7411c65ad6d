// The ui test program's entry: one Qt application for every test, on the platform the test
// run asks for (the offscreen one unless told otherwise).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include "desktop/DesktopStyle.h"
#include "desktop/WebEngineSetup.h"

Q_IMPORT_QML_PLUGIN(MossferryPlugin)

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session bus, D-Bus clients would start one of their own that outlives the
    // test; an address that cannot connect makes them fail at once instead.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    mossferry::prepareWebEngine();
    QGuiApplication app(argc, argv);
    mossferry::applyDesktopStyle();
    return RUN_ALL_TESTS();
}
