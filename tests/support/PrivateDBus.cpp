#include "support/PrivateDBus.h"

#include "platform/ChildProcess.h"

#include <QDeadlineTimer>

#include <csignal>

namespace sorvi::test {

PrivateDBus::PrivateDBus()
{
    platform::placeInOwnProcessGroup(m_daemon);
    m_daemon.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = m_daemon.errorString();
        return;
    }
    // The daemon prints its address once it listens.
    QDeadlineTimer deadline(20000);
    while (!m_daemon.canReadLine()) {
        if (deadline.hasExpired() || m_daemon.state() != QProcess::Running) {
            m_error = QStringLiteral("dbus-daemon printed no address: ")
                + QString::fromLocal8Bit(m_daemon.readAllStandardError()).trimmed();
            return;
        }
        m_daemon.waitForReadyRead(100);
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateDBus::~PrivateDBus()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    platform::signalProcessGroup(m_daemon.processId(), SIGKILL);
    m_daemon.waitForFinished(5000);
}

} // namespace sorvi::test
