// Approves the RemoteDesktop portal's dialog on headless mutter as a user
// would, with keys sent through mutter's own remote-desktop interface (its
// session lives only as long as this connection): Tab to the "Allow remote
// interaction" switch, Space to turn it on, Alt+S to share. The first key
// of a session is lost, so a Shift goes first.
//
//   wendra_test_approve_rd [+KEYSYM|-KEYSYM ...]   (hex; other keys instead)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusInterface mutter(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                          QStringLiteral("org.gnome.Mutter.RemoteDesktop"));
    QDBusReply<QDBusObjectPath> created = mutter.call(QStringLiteral("CreateSession"));
    if (!created.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(created.error().message()));
        return 1;
    }
    QDBusInterface session(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), created.value().path(),
                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"));
    session.call(QStringLiteral("Start"));
    const auto key = [&](uint keysym, bool down) {
        session.call(QStringLiteral("NotifyKeyboardKeysym"), keysym, down);
        QThread::msleep(80);
    };
    const auto tap = [&](uint keysym) {
        key(keysym, true);
        key(keysym, false);
    };
    tap(0xffe1);  // Shift
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            key(QByteArray(argv[i] + 1).toUInt(nullptr, 16), argv[i][0] == '+');
        session.call(QStringLiteral("Stop"));
        return 0;
    }
    tap(0xff09);        // Tab
    tap(0x20);          // Space
    key(0xffe9, true);  // Alt+S
    tap(0x73);
    key(0xffe9, false);
    session.call(QStringLiteral("Stop"));
    return 0;
}
