// Real key presses for the tests on KWin: a keyboard from the RemoteDesktop
// portal (KDE asks nothing of programs outside a sandbox), whose keys go
// through KWin's input handling like a keyboard's, global shortcuts included.
// Prints "ready" once the session is up, then reads one key per line from
// standard input, "+CODE" to press and "-CODE" to release (evdev codes), and
// prints "ok CODE" once the desktop has taken it.
#include "platform/wayland/common/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

void failWith(const QString& what)
{
    std::fprintf(stdout, "failed %s\n", qPrintable(what));
    std::fflush(stdout);
    QCoreApplication::exit(1);
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString session;
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return QCoreApplication::quit();
        pending.append(buffer, int(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.size() < 2)
                continue;
            const int code = line.mid(1).toInt();
            QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kPath, kInterface,
                                                               QStringLiteral("NotifyKeyboardKeycode"));
            call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << code << uint(line.at(0) == '+' ? 1 : 0);
            const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
            if (reply.type() == QDBusMessage::ErrorMessage)
                return failWith(reply.errorMessage());
            std::fprintf(stdout, "ok %d\n", code);
            std::fflush(stdout);
        }
    });
    QVariantMap createOptions;
    createOptions.insert(QStringLiteral("session_handle_token"), portal::newToken());
    portal::request(&app, kInterface, QStringLiteral("CreateSession"), {}, createOptions, [&](const portal::Answer& created) {
        if (created.response != 0)
            return failWith(QStringLiteral("CreateSession ") + created.callError);
        session = created.results.value(QStringLiteral("session_handle")).toString();
        const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
        QVariantMap devices;
        devices.insert(QStringLiteral("types"), uint(1));  // keyboard
        portal::request(&app, kInterface, QStringLiteral("SelectDevices"), {path}, devices, [&, path](const portal::Answer& selected) {
            if (selected.response != 0)
                return failWith(QStringLiteral("SelectDevices ") + selected.callError);
            portal::request(&app, kInterface, QStringLiteral("Start"), {path, QString()}, {}, [&](const portal::Answer& started) {
                if (started.response != 0)
                    return failWith(QStringLiteral("Start ") + started.callError);
                std::fprintf(stdout, "ready\n");
                std::fflush(stdout);
                input.setEnabled(true);
            });
        });
    });
    return app.exec();
}
