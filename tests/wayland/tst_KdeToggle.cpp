// KDE Plasma on Wayland (headless KWin 5.27 with the KDE portals): a toggle
// dictation driven over D-Bus (`wendra-cli ptt toggle`, what the Plasma
// custom shortcut runs), speech through the virtual microphone, the
// clipboard through data-control and restored, Ctrl+V through the
// RemoteDesktop portal (no dialog for programs outside a sandbox). KWin's
// virtual backend takes no screenshots: tst_KdeOverlay looks at the overlay
// on a nested KWin.
#include "WaylandSession.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

class TestKdeToggle : public QObject {
    Q_OBJECT
private:
    // Owns the nested KWin session. It is started in initTestCase and stopped last in
    // cleanupTestCase, after every process launched in it.
    WaylandSession m_session;
    // Kept as members rather than locals so that cleanupTestCase can stop them even when a check
    // fails midway. m_copier is wl-copy held in the foreground, which keeps "copied before" on the
    // clipboard for the whole test.
    std::unique_ptr<QProcess> m_app, m_target, m_copier;
    // Filled line by line by the readyRead handler. Each line is trimmed, and the whole list is
    // printed when a wait fails.
    QStringList m_appLines;

    // Matches anywhere in a line, so a tag such as "Allowed to type" is found even with a prefix
    // before it.
    bool linesContain(const QString& text) const
    {
        for (const QString& line : m_appLines)
            if (line.contains(text))
                return true;
        return false;
    }
    // Gives an empty string while the target has not yet written its file, so the QTRY loop below
    // keeps polling instead of failing at once.
    QString readTarget(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Runs `wendra-cli ptt <action>` inside the session and returns its output. On "toggle" the
    // test expects "recording" when a dictation starts.
    QByteArray cli(const QString& action)
    {
        return m_session.run(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"), {QStringLiteral("ptt"), action});
    }

private slots:
    void initTestCase()
    {
        const QString model = qEnvironmentVariable("WENDRA_TEST_MODEL");
        // The check runs before any session starts. When a tool or the portal binary is missing,
        // the test is skipped rather than failed.
        if (const QString why = WaylandSession::missing({"kwin_wayland", "wl-copy", "wl-paste", "paplay", "espeak-ng", "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde|/usr/libexec/xdg-desktop-portal-kde"}, true); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_session.start(QStringLiteral("kwin")));
        // The KDE portal runs on Wayland only with this in its environment.
        m_session.run(QStringLiteral("env"), {QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("dbus-update-activation-environment"),
                                              QStringLiteral("--all")});
        // Prepared after the activation environment is updated.
        QVERIFY(m_session.prepareWendraHome(model));
    }

    // Processes are stopped before the session, because they run inside it.
    void cleanupTestCase()
    {
        stopProcess(m_app);
        stopProcess(m_target);
        stopProcess(m_copier);
        m_session.stop();
    }

    void toggledDictationPastesThroughThePortal()
    {
        const QString clip = m_session.folder() + QStringLiteral("/speech.wav");
        // espeak-ng writes the spoken sentence to a WAV file. Any nonzero exit fails the test
        // before anything is launched.
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), clip, QStringLiteral("please send the report today")}), 0);
        const QString typed = m_session.home() + QStringLiteral("/typed.txt");

        m_copier = m_session.launch(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("copied before")});
        QTRY_COMPARE_WITH_TIMEOUT(m_session.run(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArray("copied before"), 5000);

        QProcessEnvironment wayland = m_session.homeEnvironment();
        wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_app = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/src/app/main/wendra"), {}, wayland);
        connect(m_app.get(), &QProcess::readyRead, this, [this] {
            while (m_app->canReadLine())
                m_appLines << QString::fromUtf8(m_app->readLine()).trimmed();
        });
        QTRY_VERIFY2_WITH_TIMEOUT(linesContain(QStringLiteral("[Wendra] Ready")), qPrintable(m_appLines.join('\n')), testenv::scaled(60000));
        QVERIFY2(linesContain(QStringLiteral("[Wendra] Desktop: KDE Plasma")), qPrintable(m_appLines.join('\n')));
        // Waits up to 15 s for the app to report "Allowed to type" before the target window even
        // exists.
        QTRY_VERIFY2_WITH_TIMEOUT(linesContain(QStringLiteral("Allowed to type")), qPrintable(m_appLines.join('\n')), 15000);

        m_target = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_target"),
                                    {QStringLiteral("--out"), typed}, wayland);
        // Waits for the target's first output, up to 15 s.
        QVERIFY(m_target->waitForReadyRead(15000));

        QCOMPARE(cli(QStringLiteral("toggle")).trimmed(), QByteArray("recording"));
        // A short pause so the recording is running before the speech plays.
        QTest::qWait(300);
        QProcess play;
        QProcessEnvironment sound = QProcessEnvironment::systemEnvironment();
        // Without XDG_RUNTIME_DIR, paplay's server comes only from PULSE_SERVER, which is set to
        // the session's own value.
        sound.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        sound.insert(QStringLiteral("PULSE_SERVER"), m_session.value(QStringLiteral("PULSE_SERVER")));
        play.setProcessEnvironment(sound);
        // Plays into the sink named vsink.
        play.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), clip});
        QVERIFY(play.waitForFinished(15000));
        QTest::qWait(300);
        // The second toggle ends the dictation; its reply is not checked.
        cli(QStringLiteral("toggle"));

        // Case-insensitive, so a transcript that capitalises "Report" still passes.
        QTRY_VERIFY2_WITH_TIMEOUT(readTarget(typed).contains(QStringLiteral("report"), Qt::CaseInsensitive),
                                  qPrintable(readTarget(typed) + QLatin1Char('\n') + m_appLines.join('\n')), testenv::scaled(30000));
        // The clipboard must read back the text copied before the dictation, within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(m_session.run(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArray("copied before"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestKdeToggle)
#include "tst_KdeToggle.moc"
