/*
 * Answers the colour-scheme setting on the session bus and announces its changes. Calls to Read
 * run on a second thread, while setColorScheme runs in its caller's; the two share the atomic
 * colorScheme. switchTo repeats setColorScheme and runs the event loop until the caller's
 * condition holds.
 */
#include "ui/desktop/FakeDesktopPortal.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>

namespace mossferry::test {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString connectionName = QStringLiteral("mossferry-fake-portal");

}  // namespace

QDBusVariant FakePortalSettings::Read(const QString& group, const QString& key) {
    if (group != "org.freedesktop.appearance" || key != "color-scheme") {
        sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(colorScheme))));
}

FakeDesktopPortal::FakeDesktopPortal(uint colorScheme)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    settings_->colorScheme = colorScheme;
    thread_.start();
    settings_->moveToThread(&thread_);
    // The object goes up before the name, so a client that sees the name can already call it. The
    // chain stops at the first failure.
    registered_ = bus_.isConnected() && bus_.registerObject(path, settings_.get(), QDBusConnection::ExportAllSlots) &&
                  bus_.registerService(service);
}

FakeDesktopPortal::~FakeDesktopPortal() {
    bus_.unregisterService(service);
    bus_.unregisterObject(path);
    QDBusConnection::disconnectFromBus(connectionName);
    // Destroying a running QThread is fatal, so it must have ended before the members go.
    thread_.quit();
    thread_.wait();
}

void FakeDesktopPortal::setColorScheme(uint colorScheme) {
    // Stored before the signal is sent, so a client that reads on hearing it gets the new value.
    settings_->colorScheme = colorScheme;
    auto signal = QDBusMessage::createSignal(path, "org.freedesktop.portal.Settings", "SettingChanged");
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(colorScheme));
    bus_.send(signal);
}

bool FakeDesktopPortal::switchTo(uint colorScheme, const std::function<bool()>& followed) {
    QElapsedTimer timer;
    timer.start();
    while (!followed() && timer.elapsed() < 10'000) {
        setColorScheme(colorScheme);
        QElapsedTimer round;
        round.start();
        while (!followed() && round.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return followed();
}

}  // namespace mossferry::test
