// Notices on screen: the words of the console line reach a real notification
// server on the session bus (a test server owning
// org.freedesktop.Notifications), and go to the fallback (the tray icon)
// where the bus has no server.
#include "platform/DesktopNotifications.h"
#include "platform/DesktopSupport.h"
#include "settings/ConsoleLine.h"
#include "settings/UserNotice.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using desktop::NotificationServer;

class TestUserNotices : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        usernotice::setPresenter({});
        console::setSink({});
    }

    // The notice says on screen what the console line says, exactly; a
    // server that reads the body as markup gets it escaped, so "<html>" in
    // an error is shown as written.
    void noticeReachesTheNotificationServer_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        const QString notPasted = QStringLiteral(
            "Not pasted: a Wendra window has the keyboard. The text is on the clipboard: paste it with Ctrl+V.");
        const QString failed = QStringLiteral(
            "Not formatted: \"Clean\" failed, inserting the text as dictated: Formatting failed: <html> & more");
        QTest::newRow("plain server") << false << notPasted << notPasted;
        QTest::newRow("plain server, brackets as written") << false << failed << failed;
        QTest::newRow("markup server, brackets escaped")
            << true << failed
            << QStringLiteral("Not formatted: &quot;Clean&quot; failed, inserting the text as dictated: Formatting "
                              "failed: &lt;html&gt; &amp; more");
    }
    void noticeReachesTheNotificationServer()
    {
        QFETCH(bool, markup);
        QFETCH(QString, text);
        QFETCH(QString, body);
        testenv::PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.problem()));
        NotificationServer server;
        QVERIFY(server.start(bus.address(), markup));
        const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notices"));
        QVERIFY(connection.isConnected());
        {
            DesktopNotifications notifications(connection);
            QStringList fallback, console;
            notifications.setFallback([&](const QString& t) { fallback << t; });
            usernotice::setPresenter([&](const QString& t) { notifications.show(t); });
            console::setSink([&](const QString& line) { console << line; });
            usernotice::say(text);
            QCOMPARE(console, QStringList{QStringLiteral("[Wendra] ") + text});
            QTRY_COMPARE(server.shown().size(), 1);
            QCOMPARE(server.shown().first().value("app").toString(), QStringLiteral("Wendra"));
            QCOMPARE(server.shown().first().value("summary").toString(), QStringLiteral("Wendra"));
            QCOMPARE(server.shown().first().value("body").toString(), body);
            // A second notice goes the same way (the server's answer about
            // markup is remembered), and from a worker thread too.
            std::unique_ptr<QThread> worker(QThread::create([&] { usernotice::show(text); }));
            worker->start();
            worker->wait();
            QTRY_COMPARE(server.shown().size(), 2);
            QCOMPARE(server.shown().last().value("body").toString(), body);
            QCOMPARE(console.size(), 1);  // show() is the screen only
            QTest::qWait(100);
            QVERIFY(fallback.isEmpty());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("notices"));
    }

    // No notification server on the bus, or no bus at all: the fallback
    // (the tray icon's message) has the notice, in the same words.
    void withoutAServerTheFallbackHasIt()
    {
        const QString text = QStringLiteral("Dictation ended without text");
        testenv::PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.problem()));
        const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("empty"));
        QVERIFY(connection.isConnected());
        {
            DesktopNotifications notifications(connection);
            QStringList fallback;
            notifications.setFallback([&](const QString& t) { fallback << t; });
            notifications.show(text);
            QTRY_COMPARE(fallback, QStringList{text});
            // A server that starts later is used from then on.
            NotificationServer server;
            QVERIFY(server.start(bus.address(), false));
            notifications.show(text);
            QTRY_COMPARE(server.shown().size(), 1);
            QCOMPARE(fallback.size(), 1);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
        DesktopNotifications noBus(QDBusConnection(QStringLiteral("not connected")));
        QStringList fallback;
        noBus.setFallback([&](const QString& t) { fallback << t; });
        noBus.show(text);
        QCOMPARE(fallback, QStringList{text});
    }
};

QTEST_MAIN(TestUserNotices)
#include "tst_UserNotices.moc"
