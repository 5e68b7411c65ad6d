// The ui test program's entry: one Qt application for every test, on the platform the test
// run asks for (the offscreen one unless told otherwise), with a session bus of its own.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QtQml/QQmlExtensionPlugin>

#include "desktop/DesktopStyle.h"
#include "desktop/WebEngineSetup.h"
#include "ui/desktop/PrivateSessionBus.h"

Q_IMPORT_QML_PLUGIN(MossferryPlugin)

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The desktop's own bus would bring its colour scheme and screen reader into the views.
    // Without dbus-daemon, an address that cannot connect makes D-Bus clients fail at once
    // rather than start a bus of their own that outlives the test. Started before the
    // application, whose platform plug-in connects to the bus as it starts.
    mossferry::test::PrivateSessionBus bus;
    if (!bus.start()) qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // On a display, assistive technology is on, as for someone using a screen reader: the
    // AT-SPI bridge publishes every view on the private bus, so controls are made with their
    // accessible names and roles, and the window tests see what a screen reader sees.
    else if (qgetenv("QT_QPA_PLATFORM") == "xcb") {
        QProcess::execute("dbus-send", {"--session", "--dest=org.freedesktop.DBus", "--print-reply", "/",
                                        "org.freedesktop.DBus.StartServiceByName", "string:org.a11y.Bus", "uint32:0"});
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    mossferry::prepareWebEngine();
    QGuiApplication app(argc, argv);
    mossferry::DesktopStyle style;
    return RUN_ALL_TESTS();
}
