// KDE Plasma on Wayland (headless KWin 5.27 with the KDE portals): the hold
// key from the GlobalShortcuts portal. Wendra registers its shortcut
// (Ctrl+Alt+Space proposed); the test holds those keys down with a keyboard
// of its own from the RemoteDesktop portal, which KWin handles like any
// keyboard, global shortcuts included. Speech played before the press and
// after the release must stay out of the text, the speech in between must be
// pasted into a Wayland window once the keys come up: recording from press
// to release, with KWin's repeated Activated while held changing nothing.
#include "WaylandSession.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

class TestKdeHoldKey : public QObject {
    Q_OBJECT
private:
    WaylandSession m_session;
    std::unique_ptr<QProcess> m_app, m_target, m_copier, m_keys;
    QStringList m_appLines;

    int linesWith(const QString& text) const
    {
        int n = 0;
        for (const QString& line : m_appLines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QString lineWith(const QString& text) const
    {
        for (const QString& line : m_appLines)
            if (line.contains(text))
                return line;
        return {};
    }
    QString readTarget(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString log() const { return m_appLines.join('\n'); }
    // One key through the test's own keyboard, waiting until the desktop took it.
    bool key(int code, bool down)
    {
        m_keys->write(QByteArray(down ? "+" : "-") + QByteArray::number(code) + '\n');
        const QByteArray expected = "ok " + QByteArray::number(code);
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (m_keys->canReadLine() || m_keys->waitForReadyRead(int(deadline.remainingTime()))) {
                const QByteArray line = m_keys->readLine().trimmed();
                if (line == expected)
                    return true;
                if (line.startsWith("failed"))
                    return false;
            }
        }
        return false;
    }
    void play(const QString& clip)
    {
        QProcess play;
        QProcessEnvironment sound = QProcessEnvironment::systemEnvironment();
        sound.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        sound.insert(QStringLiteral("PULSE_SERVER"), m_session.value(QStringLiteral("PULSE_SERVER")));
        play.setProcessEnvironment(sound);
        play.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), clip});
        QVERIFY(play.waitForFinished(15000));
    }
    QString speech(const QString& name, const QString& words)
    {
        const QString clip = m_session.folder() + QLatin1Char('/') + name + QStringLiteral(".wav");
        return QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), clip, words}) == 0 ? clip : QString();
    }

private slots:
    void initTestCase()
    {
        const QString model = qEnvironmentVariable("WENDRA_TEST_MODEL");
        if (const QString why = WaylandSession::missing({"kwin_wayland", "wl-copy", "wl-paste", "paplay", "espeak-ng", "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde|/usr/libexec/xdg-desktop-portal-kde"}, true); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_session.start(QStringLiteral("kwin")));
        // The KDE portal runs on Wayland only with this in its environment.
        m_session.run(QStringLiteral("env"), {QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("dbus-update-activation-environment"),
                                              QStringLiteral("--all")});
        QVERIFY(m_session.prepareWendraHome(model));
    }

    void cleanupTestCase()
    {
        stopProcess(m_keys);
        stopProcess(m_app);
        stopProcess(m_target);
        stopProcess(m_copier);
        m_session.stop();
    }

    void heldShortcutDictatesFromPressToRelease()
    {
        const QString before = speech(QStringLiteral("before"), QStringLiteral("the weather is sunny"));
        const QString during = speech(QStringLiteral("during"), QStringLiteral("please send the report today"));
        const QString after = speech(QStringLiteral("after"), QStringLiteral("purple elephants"));
        QVERIFY(!before.isEmpty() && !during.isEmpty() && !after.isEmpty());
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
        QTRY_VERIFY2_WITH_TIMEOUT(linesWith(QStringLiteral("[Wendra] Ready")), qPrintable(log()), testenv::scaled(60000));
        QVERIFY2(linesWith(QStringLiteral("[Wendra] Desktop: KDE Plasma")), qPrintable(log()));
        // The portal's key is the one in use, and the user is told which.
        const QString holdKey = lineWith(QStringLiteral("[Wayland] Hold key: "));
        QVERIFY2(holdKey.contains(QStringLiteral("Ctrl+Alt+Space"), Qt::CaseInsensitive), qPrintable(log()));
        const QString ready = lineWith(QStringLiteral("[Wendra] Ready"));
        QVERIFY2(ready.contains(QStringLiteral("hold Ctrl+Alt+Space"), Qt::CaseInsensitive), qPrintable(ready));
        QVERIFY2(!linesWith(QStringLiteral("No hold key from the desktop")), qPrintable(log()));
        QTRY_VERIFY2_WITH_TIMEOUT(linesWith(QStringLiteral("Allowed to type")), qPrintable(log()), 15000);

        m_target = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_target"),
                                    {QStringLiteral("--out"), typed}, wayland);
        QVERIFY(m_target->waitForReadyRead(15000));
        m_keys = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/wayland/wendra_test_rd_keys"), {});
        QByteArray keysSaid;
        QDeadlineTimer keysUp(15000);
        while (!keysSaid.contains("ready\n") && !keysSaid.contains("failed") && !keysUp.hasExpired())
            if (m_keys->waitForReadyRead(200))
                keysSaid += m_keys->readAll();
        QVERIFY2(keysSaid.contains("ready\n"), keysSaid.constData());

        play(before);  // not held: not heard
        constexpr int kCtrl = 29, kAlt = 56, kSpace = 57;
        QVERIFY(key(kCtrl, true));
        QVERIFY(key(kAlt, true));
        QVERIFY(key(kSpace, true));
        QTest::qWait(700);  // past the long-press threshold
        play(during);       // KWin repeats Activated meanwhile
        QTest::qWait(300);
        QVERIFY(key(kSpace, false));
        QVERIFY(key(kAlt, false));
        QVERIFY(key(kCtrl, false));
        QTest::qWait(200);
        play(after);  // released: not heard

        QTRY_VERIFY2_WITH_TIMEOUT(readTarget(typed).contains(QStringLiteral("report"), Qt::CaseInsensitive),
                                  qPrintable(readTarget(typed) + QLatin1Char('\n') + log()), testenv::scaled(30000));
        const QString text = readTarget(typed);
        QVERIFY2(!text.contains(QStringLiteral("sunny"), Qt::CaseInsensitive) &&
                     !text.contains(QStringLiteral("weather"), Qt::CaseInsensitive),
                 qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("elephant"), Qt::CaseInsensitive) &&
                     !text.contains(QStringLiteral("purple"), Qt::CaseInsensitive),
                 qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(m_session.run(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArray("copied before"), 5000);
        // One hold, one dictation.
        QTest::qWait(1500);
        QCOMPARE(linesWith(QStringLiteral("[Wendra] Dictation")), 1);
    }

    // The portal stops (crash, restart) in the middle of a hold: the hold
    // ends, and Wendra says the desktop's shortcut toggle is the way now.
    void portalStoppingMidHoldEndsItAndFallsBack()
    {
        const int dictations = linesWith(QStringLiteral("[Wendra] Dictation"));
        constexpr int kCtrl = 29, kAlt = 56, kSpace = 57;
        QVERIFY(key(kCtrl, true));
        QVERIFY(key(kAlt, true));
        QVERIFY(key(kSpace, true));
        QTest::qWait(800);
        QCOMPARE(linesWith(QStringLiteral("[Wendra] Dictation")), dictations);
        // The portal of this session only: the owner of its bus name, by pid.
        const QByteArray owner = m_session.run(
            QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                          QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                          QStringLiteral("string:org.freedesktop.portal.Desktop")});
        const qint64 pid = owner.mid(owner.lastIndexOf("uint32") + 6).trimmed().toLongLong();
        QVERIFY2(pid > 1, owner.constData());
        int code = -1;
        m_session.run(QStringLiteral("kill"), {QString::number(pid)}, 5000, &code);
        QCOMPARE(code, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(linesWith(QStringLiteral("[Wayland] No hold key from the desktop: the desktop's portal "
                                                           "stopped. Instead: press the shortcut that runs \"wendra-cli ptt toggle\"")),
                                  qPrintable(log()), 5000);
        // The recording under way ended with the hold: one more dictation.
        QTRY_VERIFY2_WITH_TIMEOUT(linesWith(QStringLiteral("[Wendra] Dictation")) == dictations + 1, qPrintable(log()), testenv::scaled(30000));
        stopProcess(m_keys);
    }
};

QTEST_GUILESS_MAIN(TestKdeHoldKey)
#include "tst_KdeHoldKey.moc"
