// The recording overlay on KDE Plasma, looked at: the real wendra on KWin
// 5.27 nested in a private Xvfb (wayland-session.sh "kwin-x11"), a dictation
// started with `wendra-cli ptt toggle`, and screenshots of KWin's output
// (`import -window root` on that X server). The overlay is a layer-shell
// surface: its bar must be drawn centred horizontally with the panel's
// bottom edge 80 px above the bottom of the output, the focused target must
// keep the keyboard, and the bar must be gone once the dictation ends.
//
// WENDRA_OVERLAY_SHOT=FILE keeps a crop of the overlay on KWin (the picture
// in docs/screenshots/kde-overlay.png comes from here).
#include "WaylandSession.h"
#include "support/TestEnv.h"
#include "ui/RecordingOverlayView.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

namespace {

constexpr int outputWidth = 1280;
constexpr int outputHeight = 720;
constexpr int bottomMargin = 80;

// The box around what changed between two screenshots: the rows where at
// least `minRun` pixels changed, and within those rows the columns where
// that many did. A blinking text cursor (a line one or two pixels wide) is
// not an overlay. A missing screenshot counts as changed everywhere.
QRect changedArea(const QImage& a, const QImage& b, int minRun = 12)
{
    if (a.size() != b.size())
        return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
    const int w = a.width(), h = a.height();
    QVector<bool> changed(w * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < w; ++x)
            changed[y * w + x] = qAbs(qRed(pa[x]) - qRed(pb[x])) + qAbs(qGreen(pa[x]) - qGreen(pb[x])) +
                                     qAbs(qBlue(pa[x]) - qBlue(pb[x])) > 24;
    }
    QVector<int> cols(w);
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < h; ++y) {
        const int n = int(std::count(changed.begin() + y * w, changed.begin() + (y + 1) * w, true));
        if (n < minRun)
            continue;
        top = top < 0 ? y : top;
        bottom = y;
        for (int x = 0; x < w; ++x)
            cols[x] += changed[y * w + x];
    }
    for (int x = 0; x < cols.size(); ++x)
        if (cols[x] >= minRun) {
            left = left < 0 ? x : left;
            right = x;
        }
    if (top < 0 || left < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

class TestKdeOverlay : public QObject {
    Q_OBJECT
private:
    WaylandSession m_session;
    std::unique_ptr<QProcess> m_app, m_target;
    QStringList m_appLines;
    QByteArray m_targetOut;

    bool linesContain(const QString& text) const
    {
        for (const QString& line : m_appLines)
            if (line.contains(text))
                return true;
        return false;
    }
    QByteArray cli(const QString& action)
    {
        return m_session.run(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"), {QStringLiteral("ptt"), action});
    }
    // KWin's whole output: the nested X server's screen is KWin's window.
    QImage screenshot()
    {
        const QString file = m_session.folder() + QStringLiteral("/shot.png");
        QFile::remove(file);
        QProcess import;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_session.value(QStringLiteral("SHOT_DISPLAY")));
        env.insert(QStringLiteral("XAUTHORITY"), m_session.value(QStringLiteral("SHOT_XAUTHORITY")));
        import.setProcessEnvironment(env);
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
        import.waitForFinished(15000);
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
    // Takes screenshots for up to ten seconds until the screen is (`same`)
    // or is not as `before`; gives what differs in the last one.
    QRect waitForScreen(const QImage& before, bool same)
    {
        QDeadlineTimer deadline(10000);
        QRect changed = changedArea(before, screenshot());
        while (changed.isEmpty() != same && !deadline.hasExpired()) {
            QTest::qWait(200);
            changed = changedArea(before, screenshot());
        }
        return changed;
    }

private slots:
    void initTestCase()
    {
        const QString model = qEnvironmentVariable("WENDRA_TEST_MODEL");
        if (const QString why = WaylandSession::missing({"kwin_wayland", "Xvfb", "xauth", "xdpyinfo", "import"}, true); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_session.start(QStringLiteral("kwin-x11")));
        QVERIFY(m_session.prepareWendraHome(model));
    }

    void cleanupTestCase()
    {
        stopProcess(m_app);
        stopProcess(m_target);
        m_session.stop();
    }

    void overlayShowsAtTheBottomCentreWithoutTakingTheKeyboard()
    {
        QProcessEnvironment wayland = m_session.homeEnvironment();
        wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_app = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/src/app/main/wendra"), {}, wayland);
        connect(m_app.get(), &QProcess::readyRead, this, [this] {
            while (m_app->canReadLine())
                m_appLines << QString::fromUtf8(m_app->readLine()).trimmed();
        });
        QTRY_VERIFY2_WITH_TIMEOUT(linesContain(QStringLiteral("[Wendra] Ready")), qPrintable(m_appLines.join('\n')), testenv::scaled(60000));
        QVERIFY2(linesContain(QStringLiteral("[Wendra] Desktop: KDE Plasma")), qPrintable(m_appLines.join('\n')));

        // The focused application: a Qt window on Wayland filling the
        // output (a light background: KWin alone draws black, as dark as the
        // bar). It says "ready" once its field has the keyboard and
        // "keyboard lost" if it loses it.
        const QString typed = m_session.home() + QStringLiteral("/typed.txt");
        m_target = m_session.launch(QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_target"),
                                    {QStringLiteral("--out"), typed, QStringLiteral("--fill")}, wayland);
        connect(m_target.get(), &QProcess::readyRead, this, [this] { m_targetOut += m_target->readAll(); });
        QTRY_VERIFY2_WITH_TIMEOUT(m_targetOut.contains("ready"), m_targetOut.constData(), 15000);
        QTest::qWait(1000);
        const QImage before = screenshot();
        QCOMPARE(before.size(), QSize(outputWidth, outputHeight));

        QCOMPARE(cli(QStringLiteral("toggle")).trimmed(), QByteArray("recording"));
        QVERIFY2(!waitForScreen(before, false).isEmpty(), qPrintable(m_appLines.join('\n')));
        // Let the first frames settle, then measure.
        QTest::qWait(500);
        const QImage during = screenshot();
        const QRect bar = changedArea(before, during);
        if (const QString keep = qEnvironmentVariable("WENDRA_OVERLAY_SHOT"); !keep.isEmpty())
            during.copy(QRect(bar.center().x() - 400, outputHeight - 300, 800, 300)).save(keep);

        // The overlay has not taken the keyboard from the target.
        QVERIFY2(!m_targetOut.contains("keyboard lost"), m_targetOut.constData());

        // The bar sits in the middle of its panel; the panel is centred and
        // its bottom edge is 80 px above the output's.
        const QRect panel((outputWidth - RecordingOverlayView::panelWidth) / 2,
                          outputHeight - bottomMargin - RecordingOverlayView::panelHeight,
                          RecordingOverlayView::panelWidth, RecordingOverlayView::panelHeight);
        const QString where = QStringLiteral("bar drawn at %1,%2 %3x%4; panel expected at %5,%6 %7x%8")
                                  .arg(bar.x()).arg(bar.y()).arg(bar.width()).arg(bar.height())
                                  .arg(panel.x()).arg(panel.y()).arg(panel.width()).arg(panel.height());
        qInfo().noquote() << where;
        QVERIFY2(panel.contains(bar), qPrintable(where));
        QVERIFY2(bar.width() > panel.width() / 2, qPrintable(where));
        QVERIFY2(qAbs(bar.center().x() - panel.center().x()) <= 2, qPrintable(where));
        QVERIFY2(qAbs(bar.center().y() - panel.center().y()) <= 2, qPrintable(where));

        // The dictation ends: the bar goes, the screen is as before.
        cli(QStringLiteral("toggle"));
        const QRect left = waitForScreen(before, true);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still drawn at %1,%2 %3x%4\n").arg(left.x()).arg(left.y()).arg(left.width()).arg(left.height()) +
                                            m_appLines.join('\n')));
        QVERIFY2(!m_targetOut.contains("keyboard lost"), m_targetOut.constData());
    }
};

QTEST_GUILESS_MAIN(TestKdeOverlay)
#include "tst_KdeOverlay.moc"
