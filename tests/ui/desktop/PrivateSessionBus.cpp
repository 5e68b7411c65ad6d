/*
 * Runs dbus-daemon as a child process, reads the address it prints and exports it to this
 * process's environment; the destructor ends the child.
 */
#include "ui/desktop/PrivateSessionBus.h"

#include <QStandardPaths>

namespace mossferry::test {

bool PrivateSessionBus::start() {
    const QString program = QStandardPaths::findExecutable("dbus-daemon");
    if (program.isEmpty()) return false;
    daemon_.setProgram(program);
    // Without forking, the daemon remains the very process that QProcess started, so terminate and
    // kill reach it. The address arrives on standard output.
    daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) return false;
    while (!daemon_.canReadLine())
        if (!daemon_.waitForReadyRead(10000)) return false;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    return true;
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
}

}  // namespace mossferry::test
