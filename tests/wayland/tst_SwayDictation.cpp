// Dictation end to end on headless sway, as a user of a wlroots desktop has
// it: a compositor binding (driven by a virtual keyboard) calls `wendra-cli
// ptt press` and, on the key's release, `ptt release`; speech plays into the
// virtual microphone; the real wendra binary transcribes it with tiny.en and
// pastes it into a Wayland-native Qt window through data-control and its
// own virtual keyboard; the clipboard comes back; the overlay shows as a
// layer surface at the bottom while the target keeps the keyboard focus.
#include "WaylandSession.h"
#include "platform/wayland/wlroots/WlrootsRoute.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

namespace {

QString buildPath(const char* relative)
{
    return QStringLiteral(WENDRA_BINARY_DIR "/") + QString::fromLatin1(relative);
}

// The node holding the keyboard focus in sway's tree, by app_id (or name).
QString focusedApp(const QJsonObject& node)
{
    if (node.value(QStringLiteral("focused")).toBool())
        return node.value(QStringLiteral("app_id")).toString();
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) {
            const QString found = focusedApp(child.toObject());
            if (!found.isNull())
                return found;
        }
    return {};
}

// Mean brightness (0-255) of a rectangle of a screenshot.
double brightness(const QImage& image, const QRect& area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4) {
            sum += qGray(image.pixel(x, y));
            ++n;
        }
    return n ? sum / n : -1;
}

}  // namespace

class TestSwayDictation : public QObject {
    Q_OBJECT
private:
    WaylandSession m_session;
    QString m_home;
    QString m_clip;
    QString m_targetOut;
    std::unique_ptr<QProcess> m_app, m_target, m_copier;
    QStringList m_appLines;

    QString readTarget() const
    {
        QFile f(m_targetOut);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    bool linesContain(const QString& prefix) const
    {
        for (const QString& line : m_appLines)
            if (line.startsWith(prefix))
                return true;
        return false;
    }

    QImage screenshot()
    {
        const QString file = m_home + QStringLiteral("/shot.png");
        QFile::remove(file);
        m_session.run(QStringLiteral("grim"), {file});
        return QImage(file);
    }

    QString focused()
    {
        const QByteArray tree = m_session.run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
        return focusedApp(QJsonDocument::fromJson(tree).object());
    }


private slots:
    void initTestCase()
    {
        const QString model = qEnvironmentVariable("WENDRA_TEST_MODEL");
        if (const QString why = WaylandSession::missing({"sway", "wtype", "wl-copy", "wl-paste", "grim", "paplay", "espeak-ng"}, true); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString cli = buildPath("src/cli/wendra-cli");
        // The bindings the onboarding shows, on F9 (cancel on F10).
        QVERIFY(m_session.start(QStringLiteral("sway"),
                                {QStringLiteral("bindsym --no-repeat F9 exec %1 ptt press").arg(cli),
                                 QStringLiteral("bindsym --release F9 exec %1 ptt release").arg(cli),
                                 QStringLiteral("bindsym --no-repeat F10 exec %1 ptt cancel").arg(cli)}));

        QVERIFY(m_session.prepareWendraHome(model));
        m_home = m_session.home();
        m_clip = m_session.folder() + QStringLiteral("/speech.wav");
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), m_clip, QStringLiteral("please send the report today")}),
                 0);
        m_targetOut = m_home + QStringLiteral("/typed.txt");
    }

    void cleanupTestCase()
    {
        stopProcess(m_app);
        stopProcess(m_target);
        stopProcess(m_copier);
        m_session.stop();
    }

    // The route's readiness check reads the bindings from the running sway.
    void readinessCheckFindsTheBindingsInTheRunningSway()
    {
        const QString config = wlroots::runningSwayConfig(m_session.value(QStringLiteral("SWAYSOCK")));
        QVERIFY2(config.contains(QStringLiteral("ptt release")), qPrintable(config));
        QCOMPARE(wlroots::swayBindingProblem(config), QString());
        QVERIFY(wlroots::runningSwayConfig(m_session.folder() + QStringLiteral("/no-such-socket")).isNull());
    }

    void heldBindingDictatesIntoAWaylandWindow()
    {
        QProcessEnvironment home = m_session.homeEnvironment();
        home.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));

        // What the user had copied: must come back after the paste.
        m_copier = m_session.launch(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("copied before")});
        QTRY_COMPARE_WITH_TIMEOUT(m_session.run(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArray("copied before"), 5000);

        m_app = m_session.launch(buildPath("src/app/main/wendra"), {}, home);
        connect(m_app.get(), &QProcess::readyRead, this, [this] {
            while (m_app->canReadLine())
                m_appLines << QString::fromUtf8(m_app->readLine()).trimmed();
        });
        QTRY_VERIFY2_WITH_TIMEOUT(linesContain(QStringLiteral("[Wendra] Ready")), qPrintable(m_appLines.join('\n')), testenv::scaled(60000));
        QVERIFY2(linesContain(QStringLiteral("[Wendra] Desktop: wlroots")), qPrintable(m_appLines.join('\n')));

        // The target: a Qt window on Wayland, focused (sway focuses new windows).
        m_target = m_session.launch(buildPath("tests/platform/wendra_test_target"), {QStringLiteral("--out"), m_targetOut}, home);
        QVERIFY(m_target->waitForReadyRead(15000));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), QStringLiteral("wendra_test_target"), 10000);
        const QRect overlayArea(640 - 250, 720 - 80 - 100, 500, 80);
        const double before = brightness(screenshot(), overlayArea);

        // Hold F9 for 4.5 s on a virtual keyboard; speech starts once recording has.
        auto key = m_session.launch(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-P"), QStringLiteral("F9"),
                                                          QStringLiteral("-s"), QStringLiteral("4500"), QStringLiteral("-p"), QStringLiteral("F9")});
        QTest::qWait(1300);
        const QImage during = screenshot();
        QProcess play;
        play.setProcessEnvironment([this] {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("PULSE_SERVER"), m_session.value(QStringLiteral("PULSE_SERVER")));
            return e;
        }());
        play.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_clip});
        QVERIFY(play.waitForFinished(15000));
        QVERIFY(key->waitForFinished(15000));

        // The overlay was up (a dark bar at the bottom centre), and the
        // target kept the keyboard all along.
        QVERIFY2(!during.isNull(), "grim took no screenshot");
        const double shown = brightness(during, overlayArea);
        QVERIFY2(qAbs(shown - before) > 20, qPrintable(QStringLiteral("before %1, during %2\n").arg(before).arg(shown) + m_appLines.join('\n')));
        QCOMPARE(focused(), QStringLiteral("wendra_test_target"));

        QTRY_VERIFY2_WITH_TIMEOUT(readTarget().contains(QStringLiteral("report"), Qt::CaseInsensitive),
                                  qPrintable(readTarget() + QLatin1Char('\n') + m_appLines.join('\n')), testenv::scaled(30000));
        QVERIFY2(readTarget().contains(QStringLiteral("send"), Qt::CaseInsensitive), qPrintable(readTarget()));
        // The clipboard is the user's again, and the overlay is gone.
        QTRY_COMPARE_WITH_TIMEOUT(m_session.run(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArray("copied before"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(brightness(screenshot(), overlayArea) - before) < 5, 5000);
        QCOMPARE(focused(), QStringLiteral("wendra_test_target"));
    }
};

QTEST_GUILESS_MAIN(TestSwayDictation)
#include "tst_SwayDictation.moc"
