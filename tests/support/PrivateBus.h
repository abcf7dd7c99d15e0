#pragma once

#include <QProcess>
#include <QString>

namespace testenv {
// A session bus of the test's own: a real dbus-daemon (session
// configuration), ended by its pid when the object goes. Tests connect with
// QDBusConnection::connectToBus(address(), name) and hand the address to
// child processes as DBUS_SESSION_BUS_ADDRESS, so nothing they register is
// seen by other tests or the developer's desktop.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started (problem() says why).
    QString address() const { return m_address; }
    QString problem() const { return m_problem; }

private:
    QProcess m_daemon;
    QString m_address;
    QString m_problem;
};
}  // namespace testenv
