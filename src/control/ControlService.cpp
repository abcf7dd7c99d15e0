/*
 * Exports the control object on the session bus and holds the well-known name while it lives; the
 * destructor gives both up only after a successful claim. Press, Release, Toggle and Cancel hand
 * their action to the key monitor and reply with the resulting pipeline state. ShowSettings posts
 * a notification, and Quit schedules the installed quit function. The notification-only
 * constructor leaves the monitor null until serve() attaches it.
 */
#include "control/ControlService.h"

#include "core/AppState.h"
#include "core/NotificationCenter.h"
#include "control/ControlBus.h"
#include "input/GlobalKeyMonitor.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QMetaObject>

ControlService::ControlService(GlobalKeyMonitor& monitor, NotificationCenter& center, QObject* parent)
    : QObject(parent), m_monitor(&monitor), m_center(center)
{
}

// m_monitor stays null here; drive() checks for that on every call.
ControlService::ControlService(NotificationCenter& center, QObject* parent) : QObject(parent), m_center(center)
{
}

ControlService::~ControlService()
{
    // m_bus is set only when claim() got the name, so a process that lost the race leaves the bus
    // alone on destruction.
    if (m_bus) {
        m_bus->unregisterService(controlbus::serviceName);
        m_bus->unregisterObject(controlbus::objectPath);
    }
}

ControlService::Claim ControlService::claim(QDBusConnection bus, QString* problem)
{
    auto fail = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return Claim::failed;
    };
    if (!bus.isConnected() || !bus.interface())
        return fail(QStringLiteral("no session bus (%1)").arg(bus.lastError().message()));
    // The object first: a caller that sees the name must find the methods.
    if (!bus.registerObject(controlbus::objectPath, this, QDBusConnection::ExportScriptableSlots))
        return fail(QStringLiteral("the control object could not be exported"));
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        controlbus::serviceName, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    // Any other valid answer means another process owns the name; with DontQueueService this
    // process is not queued for it.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_bus = bus;
        return Claim::claimed;
    }
    // The export is undone so a process without the name leaves nothing on the bus.
    bus.unregisterObject(controlbus::objectPath);
    if (!reply.isValid())
        return fail(QStringLiteral("the session bus refused the name %1: %2")
                        .arg(controlbus::serviceName, reply.error().message()));
    return Claim::alreadyRunning;
}

QString ControlService::stateText() const
{
    // Called only from drive(), after m_monitor has been checked.
    return AppStates::rawValue(m_monitor->currentState());
}

QString ControlService::drive(GlobalKeyMonitor::RemoteAction action)
{
    if (!m_monitor) {
        // sendErrorReply works only inside a bus call; a direct call just gets the empty string.
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("Wendra is still starting: try again in a moment."));
        return {};
    }
    m_monitor->handleRemoteAction(action);
    return stateText();
}

QString ControlService::Press()
{
    return drive(GlobalKeyMonitor::RemoteAction::press);
}

QString ControlService::Release()
{
    return drive(GlobalKeyMonitor::RemoteAction::release);
}

QString ControlService::Toggle()
{
    return drive(GlobalKeyMonitor::RemoteAction::toggle);
}

QString ControlService::Cancel()
{
    return drive(GlobalKeyMonitor::RemoteAction::cancel);
}

void ControlService::ShowSettings()
{
    m_center.post(Notifications::openSettings);
}

void ControlService::Quit()
{
    // After the reply has gone out.
    QMetaObject::invokeMethod(
        this, [this] { if (quit) quit(); }, Qt::QueuedConnection);
}
