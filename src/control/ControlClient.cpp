/*
 * Makes one blocking method call to the running Wendra and folds the result into a Reply. A normal
 * reply gives ok with the first argument as text, an unowned name gives notRunning, and any other
 * error gives failed with a reason worded for the user.
 */
#include "control/ControlClient.h"

#include "control/ControlBus.h"

#include <QDBusError>
#include <QDBusMessage>

namespace controlclient {

Reply call(QDBusConnection bus, const QString& method, int timeoutMs)
{
    Reply out;
    if (!bus.isConnected()) {
        out.problem = QStringLiteral("there is no D-Bus session bus to reach Wendra through");
        if (!bus.lastError().message().isEmpty())
            out.problem += QStringLiteral(" (%1)").arg(bus.lastError().message());
        return out;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(controlbus::serviceName, controlbus::objectPath, controlbus::interfaceName, method);
    // Turning off auto-start stops the bus from activating a service for the name, so a call with
    // no owner fails at once.
    message.setAutoStartService(false);
    const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        out.status = Reply::Status::ok;
        // value(0) on an empty argument list yields an invalid QVariant, so a method with no
        // return value leaves value empty.
        out.value = reply.arguments().value(0).toString();
        return out;
    }
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        out.status = Reply::Status::notRunning;
        out.problem = QStringLiteral("Wendra is not running: start it first (run \"wendra\" or open it from the "
                                     "applications menu)");
    } else if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
               error == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        // Milliseconds shown as seconds; the default 3000 reads "within 3 s".
        out.problem = QStringLiteral("Wendra did not answer within %1 s").arg(timeoutMs / 1000.0);
    } else {
        out.problem = QStringLiteral("Wendra could not carry out \"%1\": %2").arg(method, reply.errorMessage());
    }
    return out;
}

}  // namespace controlclient
