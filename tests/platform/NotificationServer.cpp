// A desktop notification server for the tests: owns
// org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS)
// and prints each notification it is asked to show as one line of JSON
// ({"app": ..., "summary": ..., "body": ...}) on standard output. Prints
// "ready" once it owns the name; exits 1 when it cannot.
//
//   wendra_test_notifications [--markup]   (--markup: announce "body-markup")
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

class Server : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    bool markup = false;

public slots:
    QStringList GetCapabilities()
    {
        QStringList caps{QStringLiteral("body")};
        if (markup)
            caps << QStringLiteral("body-markup");
        return caps;
    }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        const QJsonObject line{{"app", app}, {"summary", summary}, {"body", body}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        return ++m_id;
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Wendra tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("wendra_test_notifications");
    }

private:
    uint m_id = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Server server;
    server.markup = app.arguments().contains(QStringLiteral("--markup"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.Notifications: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "NotificationServer.moc"
