/*
 * Starts a private dbus-daemon when constructed, reads the bus address from the first line it
 * prints and records a problem text when startup or that line fails. The destructor asks the
 * daemon to terminate and kills it after 3 s.
 */
#include "support/PrivateBus.h"

namespace testenv {

PrivateBus::PrivateBus()
{
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) {
        m_problem = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // Waits in 5 s slices until a whole line is ready, the daemon exits, or a wait times out.
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running)
        if (!m_daemon.waitForReadyRead(5000))
            break;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_problem = QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }
}

}  // namespace testenv
