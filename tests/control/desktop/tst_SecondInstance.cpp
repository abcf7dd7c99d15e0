// The real wendra on the test desktop and a private session bus: a second
// start hands over to the first (its settings window appears, the second
// exits 0), wendra-cli drives the first one's push-to-talk, and Quit ends it.
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Well-known bus name that the first instance owns. nameOwned() and the Quit call both address it.
const QString serviceName = QStringLiteral("io.github.wendra.Wendra");

QString binary(const char* name)
{
    // The name is appended as it stands, so callers pass it with a leading slash, as in
    // "/src/app/main/wendra".
    return QStringLiteral(WENDRA_BINARY_DIR) + QLatin1String(name);
}

// Visible windows titled `title`, as "pid" strings of their owners.
QStringList visibleWindowOwners(const QString& title)
{
    QProcess search;
    // The title pattern is anchored at both ends, so a window whose title only contains `title` is
    // not counted, and only visible windows are listed.
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^%1$").arg(title)});
    search.waitForFinished(5000);
    QStringList owners;
    // xdotool prints one window id per line. Blank lines, including the trailing one, are skipped.
    // If the search prints nothing, the result is an empty list.
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        QProcess pid;
        // Each id is mapped to its owner's pid, so the test can tell the first instance's window
        // apart from any window the second one opens.
        pid.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), QString::fromLatin1(id.trimmed())});
        pid.waitForFinished(5000);
        owners << QString::fromLatin1(pid.readAllStandardOutput().trimmed());
    }
    return owners;
}

}  // namespace

class TestSecondInstance : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<testenv::PrivateBus> m_bus;
    // This process outlives single test functions. They run in declaration order, and the later
    // ones rely on it still running after the second start.
    std::unique_ptr<QProcess> m_first;

    // Every launched process gets this environment. HOME and the XDG dirs point into the temporary
    // dir, so the app sees an empty configuration. The session bus is the private one, so name
    // claims never reach the user's session. QT_QPA_PLATFORM is dropped, so the app uses its
    // default platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // Qt reuses a named connection, so every call returns the same "test" connection to the
    // private bus.
    QDBusConnection bus() const { return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("test")); }

    bool nameOwned() const { return bus().interface()->isServiceRegistered(serviceName).value(); }

    QString cli(const QStringList& args, int* exitCode = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(binary("/src/cli/wendra-cli"), args);
        p.waitForFinished(10000);
        if (exitCode)
            *exitCode = p.exitCode();
        // Standard output comes before standard error and the whole is trimmed, so a one-word
        // answer compares without its newline.
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WENDRA_TEST_DESKTOP"))
            QSKIP("needs the test desktop (scripts/with-desktop.sh)");
        m_bus = std::make_unique<testenv::PrivateBus>();
        QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->problem()));
        // First run: onboarding is shown and no speech model is loaded.
        m_first = std::make_unique<QProcess>();
        m_first->setProcessEnvironment(environment());
        m_first->setProcessChannelMode(QProcess::MergedChannels);
        m_first->start(binary("/src/app/main/wendra"), {});
        QVERIFY(m_first->waitForStarted(5000));
        // The bus name appearing is the sign that the first instance can be handed over to.
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), 15000);
    }

    void cleanupTestCase()
    {
        if (m_first && m_first->state() != QProcess::NotRunning) {
            m_first->kill();
            m_first->waitForFinished(3000);
        }
    }

    void secondStartOpensTheFirstOnesSettingsAndExits()
    {
        const QString firstPid = QString::number(m_first->processId());
        // No settings window may be open before the second start, so one that appears afterwards
        // comes from the handover.
        QVERIFY(visibleWindowOwners(QStringLiteral("Wendra Settings")).isEmpty());

        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(binary("/src/app/main/wendra"), {});
        QVERIFY(second.waitForFinished(15000));
        const QString said = QString::fromUtf8(second.readAll());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(said.contains(QLatin1String("[Wendra] Wendra is already running in this session: its settings are open.")),
                 qPrintable(said));

        // The list must hold exactly one window, owned by the first pid, so the second instance
        // opened none of its own.
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindowOwners(QStringLiteral("Wendra Settings")), QStringList{firstPid}, 10000);
        QCOMPARE(m_first->state(), QProcess::Running);
    }

    void cliDrivesTheRunningApplication()
    {
        int code = -1;
        // From idle, toggle records at once and press only goes pending. Each cancel returns to
        // idle, which leaves the instance idle for the Quit test.
        QCOMPARE(cli({"ptt", "toggle"}, &code), QStringLiteral("recording"));
        QCOMPARE(code, 0);
        QCOMPARE(cli({"ptt", "cancel"}, &code), QStringLiteral("idle"));
        QCOMPARE(cli({"ptt", "press"}, &code), QStringLiteral("pending"));
        QCOMPARE(cli({"ptt", "cancel"}, &code), QStringLiteral("idle"));
    }

    void quitEndsItAndFreesTheName()
    {
        const QDBusMessage reply = bus().call(QDBusMessage::createMethodCall(
            serviceName, QStringLiteral("/io/github/wendra/Wendra"), QStringLiteral("io.github.wendra.Wendra"),
            QStringLiteral("Quit")));
        // An error reply would mean Quit was refused. After it, the process must exit normally
        // with code 0 and release the name, and wendra-cli must then fail with exit code 1.
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QVERIFY(m_first->waitForFinished(10000));
        QCOMPARE(m_first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_first->exitCode(), 0);
        QVERIFY(!nameOwned());
        int code = 0;
        QVERIFY(cli({"ptt", "press"}, &code).startsWith(QLatin1String("wendra-cli: Wendra is not running")));
        QCOMPARE(code, 1);
    }
};

QTEST_GUILESS_MAIN(TestSecondInstance)
#include "tst_SecondInstance.moc"
