// GNOME on Wayland (headless mutter 43 with Xwayland and the desktop
// portals): dictation as a toggle driven over D-Bus (`wendra-cli ptt toggle`,
// what the GNOME custom shortcut runs; headless mutter has no GNOME Shell to
// fire the shortcut itself), speech through the virtual microphone, Ctrl+V
// through the RemoteDesktop portal (its dialog approved with keys sent
// through mutter's own remote-desktop interface), the clipboard through
// Xwayland and restored; and the custom shortcuts the onboarding writes,
// read back with gsettings beside one of the user's own.
#include "WaylandSession.h"
#include "support/TestEnv.h"
#include "platform/wayland/gnome/GnomeShortcuts.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

class TestGnomeToggle : public QObject {
    Q_OBJECT
private:
    WaylandSession m_session;
    std::unique_ptr<QProcess> m_app, m_target, m_copier;
    QStringList m_appLines;
    QString m_targetOut, m_clip;

    bool linesContain(const QString& prefix) const
    {
        for (const QString& line : m_appLines)
            if (line.contains(prefix))
                return true;
        return false;
    }
    QString readTarget() const
    {
        QFile f(m_targetOut);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QByteArray cli(const QString& action)
    {
        return m_session.run(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"), {QStringLiteral("ptt"), action});
    }
    QByteArray clipboard()
    {
        return m_session.run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    }

    // Approves the portal's dialog as a user would (wendra_test_approve_rd).
    bool approveRemoteDesktopDialog()
    {
        int code = -1;
        m_session.run(QStringLiteral(WENDRA_BINARY_DIR "/tests/wayland/wendra_test_approve_rd"), {}, 10000, &code);
        return code == 0;
    }


private slots:
    void initTestCase()
    {
        if (const QString why = WaylandSession::missing({"mutter", "Xwayland", "xclip", "gsettings", "gdbus", "paplay", "espeak-ng", "/usr/libexec/xdg-desktop-portal-gnome"}); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_session.start(QStringLiteral("mutter")));
        // The portals are started by the bus: give them the session's display.
        m_session.run(QStringLiteral("dbus-update-activation-environment"), {QStringLiteral("--all")});
    }

    void cleanupTestCase()
    {
        stopProcess(m_app);
        stopProcess(m_target);
        stopProcess(m_copier);
        m_session.stop();
    }

    void onboardingShortcutsKeepTheUsersOwn()
    {
        // The user already has a custom shortcut of their own.
        const QString theirs = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
        m_session.run(QStringLiteral("gsettings"), {QStringLiteral("set"), gnome::kSchema, QStringLiteral("custom-keybindings"),
                                                    gnome::formatPathList({theirs})});
        // Written as the session's user, with the session's settings store.
        const QProcessEnvironment session = m_session.environment();
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        const QStringList names{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("XDG_RUNTIME_DIR"),
                                QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("XDG_CONFIG_HOME")};
        for (const QString& name : names)
            qputenv(name.toLatin1().constData(), session.value(name).toLocal8Bit());
        QCOMPARE(gnome::addShortcuts(gnome::wendraShortcuts()), QString());
        m_session.giveToUser(session.value(QStringLiteral("XDG_CONFIG_HOME")));

        const auto get = [this](const QString& schema, const QString& key) {
            return QString::fromUtf8(m_session.run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key})).trimmed();
        };
        QCOMPARE(gnome::parsePathList(get(gnome::kSchema, QStringLiteral("custom-keybindings"))),
                 QStringList({theirs, gnome::kToggleEntry, gnome::kCancelEntry}));
        const QString toggle = gnome::kEntrySchema + QLatin1Char(':') + gnome::kToggleEntry;
        QCOMPARE(get(toggle, QStringLiteral("command")), QStringLiteral("'wendra-cli ptt toggle'"));
        QCOMPARE(get(toggle, QStringLiteral("binding")), QStringLiteral("'<Super>space'"));
        QCOMPARE(get(gnome::kEntrySchema + QLatin1Char(':') + gnome::kCancelEntry, QStringLiteral("command")),
                 QStringLiteral("'wendra-cli ptt cancel'"));
        // A second time changes nothing in the list.
        QCOMPARE(gnome::addShortcuts(gnome::wendraShortcuts()), QString());
        m_session.giveToUser(session.value(QStringLiteral("XDG_CONFIG_HOME")));
        for (const QString& name : names) {
            if (own.contains(name))
                qputenv(name.toLatin1().constData(), own.value(name).toLocal8Bit());
            else
                qunsetenv(name.toLatin1().constData());
        }
        QCOMPARE(gnome::parsePathList(get(gnome::kSchema, QStringLiteral("custom-keybindings"))).size(), 3);
    }

    void toggledDictationPastesThroughThePortal()
    {
        const QString model = qEnvironmentVariable("WENDRA_TEST_MODEL");
        if (model.isEmpty() || !QFileInfo::exists(model))
            QSKIP("needs WENDRA_TEST_MODEL (the tiny.en model file)");
        QVERIFY(m_session.prepareWendraHome(model));
        m_clip = m_session.folder() + QStringLiteral("/speech.wav");
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), m_clip, QStringLiteral("please send the report today")}), 0);
        m_targetOut = m_session.home() + QStringLiteral("/typed.txt");

        // What the user had copied: rich text of an X11 program on Xwayland.
        QProcessEnvironment x11 = m_session.homeEnvironment();
        x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_copier = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_target"),
                                    {QStringLiteral("--out"), m_session.home() + QStringLiteral("/copier.txt"),
                                     QStringLiteral("--clipboard-html"), QStringLiteral("<b>copied</b> before")}, x11);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("copied before"), 10000);


        // Wendra itself runs on Xwayland there (its clipboard reaches Wayland programs).
        m_app = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/src/app/main/wendra"), {}, m_session.homeEnvironment());
        connect(m_app.get(), &QProcess::readyRead, this, [this] {
            while (m_app->canReadLine())
                m_appLines << QString::fromUtf8(m_app->readLine()).trimmed();
        });
        QTRY_VERIFY2_WITH_TIMEOUT(linesContain(QStringLiteral("[Wendra] Ready")), qPrintable(m_appLines.join('\n')), testenv::scaled(60000));
        QVERIFY2(linesContain(QStringLiteral("[Wendra] Desktop: GNOME")), qPrintable(m_appLines.join('\n')));
        // GNOME 43 has no global shortcuts portal: the toggle is the way, and
        // the console and the "Ready" line say so.
        QVERIFY2(linesContain(QStringLiteral("[Wayland] No hold key from the desktop")), qPrintable(m_appLines.join('\n')));
        QVERIFY2(linesContain(QStringLiteral("[Wendra] Ready: press the shortcut that runs \"wendra-cli ptt toggle\"")),
                 qPrintable(m_appLines.join('\n')));
        // The portal's dialog: approved as a user would.
        QTest::qWait(1500);
        QVERIFY(approveRemoteDesktopDialog());
        QTRY_VERIFY2_WITH_TIMEOUT(linesContain(QStringLiteral("Allowed to type")), qPrintable(m_appLines.join('\n')), 10000);
        // The dialog closes; then the target, a Qt window on Wayland, opens
        // and takes the keyboard.
        QTest::qWait(1000);
        QProcessEnvironment wayland = m_session.homeEnvironment();
        wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_target = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_target"),
                                    {QStringLiteral("--out"), m_targetOut}, wayland);
        QVERIFY(m_target->waitForReadyRead(15000));

        QCOMPARE(cli(QStringLiteral("toggle")).trimmed(), QByteArray("recording"));
        QTest::qWait(300);
        QProcess play;
        QProcessEnvironment sound = QProcessEnvironment::systemEnvironment();
        sound.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        sound.insert(QStringLiteral("PULSE_SERVER"), m_session.value(QStringLiteral("PULSE_SERVER")));
        play.setProcessEnvironment(sound);
        play.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_clip});
        QVERIFY(play.waitForFinished(15000));
        QTest::qWait(300);
        cli(QStringLiteral("toggle"));

        QTRY_VERIFY2_WITH_TIMEOUT(readTarget().contains(QStringLiteral("report"), Qt::CaseInsensitive),
                                  qPrintable(readTarget() + QLatin1Char('\n') + m_appLines.join('\n')), testenv::scaled(30000));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("copied before"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestGnomeToggle)
#include "tst_GnomeToggle.moc"
