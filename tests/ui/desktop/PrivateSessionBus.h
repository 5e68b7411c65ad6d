#pragma once
#include <QProcess>
#include <QString>

namespace mossferry::test {

/// A D-Bus session bus of the test program's own (`dbus-daemon --session`), so that nothing
/// of the desktop the tests run on (its portal, its colour scheme, its screen reader) reaches
/// the views. Start it before anything connects to the session bus; the daemon ends with it.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus();

    /// Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it; false when dbus-daemon
    /// could not be started, in which case the address is left alone.
    bool start();
    QString address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

}  // namespace mossferry::test
