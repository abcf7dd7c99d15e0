// The control service on a real bus: a private dbus-daemon, the service in
// this process over a key monitor with a fake backend and a manual clock, and
// callers on their own connections (the client code on another thread, or
// the built wendra-cli), so every call crosses the daemon.
#include "core/NotificationCenter.h"
#include "control/ControlBus.h"
#include "control/ControlClient.h"
#include "control/ControlService.h"
#include "input/FakeInputBackend.h"
#include "input/GlobalKeyMonitor.h"
#include "input/ManualScheduler.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QtConcurrent>
#include <QtTest>

namespace {

QString cliExecutable()
{
    // The adjacent string literals join at compile time into one absolute path.
    return QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");
}

// Waits for a future while this thread keeps serving the bus.
template <typename T>
T await(QFuture<T> future)
{
    // The loop pumps this thread's events for up to 10 s, so the service's connection, which lives
    // on this thread, keeps answering while the future runs elsewhere. result() still waits if the
    // deadline passes first.
    QDeadlineTimer deadline(10000);
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return future.result();
}

}  // namespace

class TestControlService : public QObject {
    Q_OBJECT

    std::unique_ptr<testenv::PrivateBus> m_bus;
    // Counter that makes connection names unique ("c1", "c2", …). Qt would otherwise hand back an
    // existing connection of the same name.
    int m_connections = 0;

    QDBusConnection openConnection()
    {
        // Each call opens a fresh connection. Two connections in one test, as in
        // theNameHasOneOwner, are therefore two separate bus clients.
        return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("c%1").arg(++m_connections));
    }

    // One method through the client code, from a connection of its own on
    // another thread (a blocking call from this thread could not be served).
    controlclient::Reply callFromElsewhere(const QString& method)
    {
        const QString address = m_bus->address();
        // The name is taken on this thread, so the counter is only ever touched here, never from
        // the worker.
        const QString name = QStringLiteral("c%1").arg(++m_connections);
        return await(QtConcurrent::run([address, name, method] {
            const controlclient::Reply reply =
                controlclient::call(QDBusConnection::connectToBus(address, name), method);
            // The connection is dropped once the reply is in, so the worker thread leaves no open
            // connection behind.
            QDBusConnection::disconnectFromBus(name);
            return reply;
        }));
    }

    struct CliResult {
        // Stays -1 when the CLI crashed, and comes through unchanged if it never finished before
        // the deadline.
        int exitCode = -1;
        QString out, err;
    };
    CliResult runCli(const QStringList& args, const QString& busAddress)
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An empty address removes the variable entirely, so the CLI has no session bus address
        // from its environment.
        if (busAddress.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        cli.setProcessEnvironment(env);
        cli.start(cliExecutable(), args);
        QDeadlineTimer deadline(15000);
        // The loop polls with processEvents instead of waitForFinished, because the service in
        // this process must answer the CLI's calls while the test waits.
        while (cli.state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        CliResult r;
        r.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        r.out = QString::fromUtf8(cli.readAllStandardOutput());
        r.err = QString::fromUtf8(cli.readAllStandardError());
        return r;
    }

    // A service over a key monitor that records what reached it, as
    // tst_GlobalKeyMonitor does: "→state", "!start", "!stop", "!cancel",
    // "!settings", "quit".
    struct Rig {
        // Member order matters: backend, clock and center are constructed before the monitor that
        // takes their addresses, and the service after the monitor. Destruction runs in reverse.
        FakeInputBackend backend;
        ManualScheduler clock;
        NotificationCenter center;
        GlobalKeyMonitor monitor{&backend, &clock, &center};
        ControlService service{monitor, center};
        QStringList log;

        Rig()
        {
            // A direct connection appends the entry at the moment of posting. Notification names
            // outside the table are logged raw.
            QObject::connect(&center, &NotificationCenter::posted, &monitor, [this](const QString& name) {
                static const QHash<QString, QString> names{{Notifications::startRecording, "!start"},
                                                           {Notifications::stopRecording, "!stop"},
                                                           {Notifications::cancelPipeline, "!cancel"},
                                                           {Notifications::openSettings, "!settings"}};
                log << names.value(name, name);
            }, Qt::DirectConnection);
            QObject::connect(&monitor, &GlobalKeyMonitor::currentStateChanged, &monitor,
                             [this](AppState s) { log << QStringLiteral("→") + AppStates::rawValue(s); });
            // Quit is replaced by a log entry, so the call cannot end the test process.
            service.quit = [this] { log << QStringLiteral("quit"); };
        }
    };

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<testenv::PrivateBus>();
        QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->problem()));
    }

    // Ends the private bus daemon after the last test.
    void cleanupTestCase() { m_bus.reset(); }

    // Each row: calls in order ("wait:<ms>" moves the monitor's clock), the
    // answers they got, and what reached the monitor and the application.
    void callsDriveTheKeyMonitor_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QString>("log");

        // Trace: Press answers "pending"; wait:500 moves the clock 0.5 s, and a scheduled task
        // moves the monitor to recording and posts start; Release then answers "transcribing" and
        // posts stop.
        QTest::newRow("press held past the threshold records, release stops")
            << "Press wait:500 Release" << "pending transcribing" << "→pending →recording !start →transcribing !stop";
        // After a 0.2 s hold, Release answers idle, and the further 0.8 s wait shows that nothing
        // scheduled fires later.
        QTest::newRow("press released early ends quietly")
            << "Press wait:200 Release wait:800" << "pending idle" << "→pending →idle";
        QTest::newRow("toggle starts at once and ends the recording")
            << "Toggle wait:3000 Toggle" << "recording transcribing" << "→recording !start →transcribing !stop";
        QTest::newRow("cancel drops the recording") << "Toggle Cancel" << "recording idle" << "→recording !start →idle !cancel";
        QTest::newRow("release, cancel with nothing under way change nothing")
            << "Release Cancel" << "idle idle" << "";
        // Both calls answer with an empty value, so the two joined with a space give " ".
        QTest::newRow("show settings asks the application, quit after the answer")
            << "ShowSettings Quit" << " " << "!settings quit";
    }

    void callsDriveTheKeyMonitor()
    {
        QFETCH(QString, calls);
        QFETCH(QString, answers);
        QFETCH(QString, log);
        Rig rig;
        QDBusConnection bus = openConnection();
        // A fresh Rig and connection per row. Every row must win the name, which also shows that
        // the previous row's service released it.
        QCOMPARE(rig.service.claim(bus), ControlService::Claim::claimed);
        QStringList got;
        for (const QString& call : calls.split(QLatin1Char(' '))) {
            if (call.startsWith(QLatin1String("wait:"))) {
                // For example, "wait:500" gives mid(5) = "500", which is 0.5 s.
                rig.clock.advance(call.mid(5).toDouble() / 1000.0);
                continue;
            }
            const controlclient::Reply reply = callFromElsewhere(call);
            // Any non-ok reply fails the row, with the method name and the problem text in the
            // message.
            QVERIFY2(reply.status == controlclient::Reply::Status::ok, qPrintable(call + ": " + reply.problem));
            got << reply.value;
        }
        // Handles pending events once more before the logs are compared.
        QCoreApplication::processEvents();
        QCOMPARE(got.join(QLatin1Char(' ')), answers);
        QCOMPARE(rig.log.join(QLatin1Char(' ')), log);
    }

    // The interface offers the six methods and nothing else: no property,
    // no QObject slot, nothing that reaches the user's data.
    void onlyTheControlMethodsAreExported()
    {
        Rig rig;
        QDBusConnection bus = openConnection();
        QCOMPARE(rig.service.claim(bus), ControlService::Claim::claimed);
        const QString address = m_bus->address();
        const QString xml = await(QtConcurrent::run([address] {
            QDBusConnection peer = QDBusConnection::connectToBus(address, QStringLiteral("introspect"));
            const QDBusMessage reply = peer.call(QDBusMessage::createMethodCall(
                controlbus::serviceName, controlbus::objectPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                QStringLiteral("Introspect")));
            QDBusConnection::disconnectFromBus(QStringLiteral("introspect"));
            return reply.arguments().value(0).toString();
        }));
        // Introspection lists other interfaces as well, so only the section from this interface's
        // opening tag to its first closing tag is searched.
        const int start = xml.indexOf(QStringLiteral("<interface name=\"%1\">").arg(controlbus::interfaceName));
        QVERIFY2(start >= 0, qPrintable(xml));
        const QString ours = xml.mid(start, xml.indexOf(QStringLiteral("</interface>"), start) - start);
        QStringList methods;
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("<method name=\"(\\w+)\"")).globalMatch(ours);
        while (it.hasNext())
            methods << it.next().captured(1);
        // Sorting makes the comparison independent of the order the introspection data uses.
        methods.sort();
        QCOMPARE(methods, (QStringList{"Cancel", "Press", "Quit", "Release", "ShowSettings", "Toggle"}));
        // Signals are refused too, not only properties.
        QVERIFY2(!ours.contains(QLatin1String("<property")) && !ours.contains(QLatin1String("<signal")), qPrintable(ours));
    }

    // One owner of the name: a second claim finds the first, and the name is
    // free again once the first is gone.
    void theNameHasOneOwner()
    {
        QDBusConnection first = openConnection(), second = openConnection();
        // rigA sits behind a pointer, so it can be destroyed in the middle of the test.
        auto rigA = std::make_unique<Rig>();
        Rig rigB;
        QCOMPARE(rigA->service.claim(first), ControlService::Claim::claimed);
        // The second claim on a separate connection finds the name taken and does not replace the
        // owner.
        QCOMPARE(rigB.service.claim(second), ControlService::Claim::alreadyRunning);
        QCOMPARE(callFromElsewhere(QStringLiteral("Toggle")).value, QStringLiteral("recording"));
        QCOMPARE(rigA->monitor.currentState(), AppState::recording);
        // The Toggle reached only the owner's monitor; rigB's monitor is still idle.
        QCOMPARE(rigB.monitor.currentState(), AppState::idle);

        rigA.reset();
        // Once rigA is destroyed, the same second connection can claim the name it was refused
        // before.
        QCOMPARE(rigB.service.claim(second), ControlService::Claim::claimed);
        QCOMPARE(callFromElsewhere(QStringLiteral("Press")).value, QStringLiteral("pending"));
        QCOMPARE(rigB.monitor.currentState(), AppState::pending);
    }

    // The application claims the name before its desktop and key monitor
    // exist: a push-to-talk call in between is refused in words, never
    // answered as done; once the monitor is attached it is served.
    void callsBeforeTheKeyMonitorIsAttached()
    {
        FakeInputBackend backend;
        ManualScheduler clock;
        NotificationCenter center;
        // Built without a monitor, the service holds the name but cannot act on push-to-talk
        // calls.
        ControlService service(center);
        QDBusConnection bus = openConnection();
        QCOMPARE(service.claim(bus), ControlService::Claim::claimed);
        const controlclient::Reply early = callFromElsewhere(QStringLiteral("Press"));
        QVERIFY(early.status != controlclient::Reply::Status::ok);
        QVERIFY2(early.problem.contains(QLatin1String("still starting")), qPrintable(early.problem));

        GlobalKeyMonitor monitor(&backend, &clock, &center);
        // Attaches the monitor after the claim; the next Press is served on the same name without
        // a new claim.
        service.serve(monitor);
        QCOMPARE(callFromElsewhere(QStringLiteral("Press")).value, QStringLiteral("pending"));
        QCOMPARE(monitor.currentState(), AppState::pending);
    }

    void claimWithoutABusFailsAndSaysWhy()
    {
        Rig rig;
        QString problem;
        const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
        // The connection to a missing socket never opens; claim reports failed and fills `problem`
        // with the reason.
        QCOMPARE(rig.service.claim(none, &problem), ControlService::Claim::failed);
        QVERIFY2(problem.contains(QLatin1String("no session bus")), qPrintable(problem));
    }

    // wendra-cli ptt against this process's service, then with nobody
    // holding the name and with no bus at all.
    void cliPushToTalk()
    {
        {
            // The rig lives in an inner scope, so its destruction frees the name before the "not
            // running" checks below.
            Rig rig;
            QDBusConnection bus = openConnection();
            QCOMPARE(rig.service.claim(bus), ControlService::Claim::claimed);
            CliResult r = runCli({"ptt", "press"}, m_bus->address());
            QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.err)));
            // The CLI prints the state followed by a newline.
            QCOMPARE(r.out, QStringLiteral("pending\n"));
            rig.clock.advance(0.5);
            r = runCli({"ptt", "release"}, m_bus->address());
            QCOMPARE(r.out, QStringLiteral("transcribing\n"));
            // Nothing in this rig leaves transcribing on its own, so the test resets the monitor
            // to idle by hand; that reset is the "→idle" in the log.
            rig.monitor.setCurrentState(AppState::idle);
            QCOMPARE(runCli({"ptt", "toggle"}, m_bus->address()).out, QStringLiteral("recording\n"));
            QCOMPARE(runCli({"ptt", "cancel"}, m_bus->address()).out, QStringLiteral("idle\n"));
            QCOMPARE(rig.log.join(' '), QStringLiteral("→pending →recording !start →transcribing !stop →idle "
                                                       "→recording !start →idle !cancel"));
            r = runCli({"ptt", "hold"}, m_bus->address());
            // An unknown ptt word exits with 2 and names the accepted words, and no call reaches
            // the monitor, which is still idle.
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.contains(QLatin1String("press, release, toggle, cancel")), qPrintable(r.err));
            QCOMPARE(rig.monitor.currentState(), AppState::idle);
        }

        CliResult r = runCli({"ptt", "press"}, m_bus->address());
        // With the name free, the CLI exits with 1 and prints nothing to standard output.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(QLatin1String("wendra-cli: Wendra is not running")), qPrintable(r.err));

        r = runCli({"ptt", "toggle"}, QStringLiteral("unix:path=/nonexistent/bus"));
        QCOMPARE(r.exitCode, 1);
        // An unreachable bus address also gives exit code 1, with a different message from the
        // free-name case.
        QVERIFY2(r.err.contains(QLatin1String("no D-Bus session bus")), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestControlService)
#include "tst_ControlService.moc"
