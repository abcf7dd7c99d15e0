/*
 * Checks on a live X server, driven by xdotool, that the recording overlay and the chord popup
 * leave keyboard focus on another program's window and that clicks on the overlay pass through to
 * it. The same executable runs a second time with --target to be that window; it reports
 * readiness, its text and its mouse presses in files next to a base path, which the tests poll
 * with timeouts. initTestCase must see the target focused first, because every focus check
 * compares xdotool's focused window with the id in the ready file. The target runs for the whole
 * case, so typed text accumulates from test to test.
 */
#include "ui/ChordPopupController.h"
#include "ui/ChordPopupView.h"
#include "ui/KeyCaptureDialog.h"
#include "platform/x11/X11KeyText.h"
#include "ui/RecordingOverlayController.h"
#include "ui/models/ChordPopupViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

// On a real X server: the floating windows never take the keyboard from
// the window the user is typing in, and keys typed next still reach it.
//
// The target is this same program started with --target: a window with a
// text field that writes its text (and a count of mouse presses) to files.

namespace {

// argv[2] is the file base path and argv[3] is "x,y,w,h"; main only checks argc >= 4, so both
// exist.
int runTarget(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString base = QString::fromLocal8Bit(argv[2]);
    const QStringList g = QString::fromLocal8Bit(argv[3]).split(QLatin1Char(','));
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("focus target"));
    edit.setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
    // Writes a .tmp file and renames it, so the polling test never reads a half-written file.
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path + QStringLiteral(".tmp"));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        f.close();
        QFile::remove(path);
        QFile::rename(path + QStringLiteral(".tmp"), path);
    };
    QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString& t) { write(base + ".text", t.toUtf8()); });
    // Returning false counts each press without consuming it, so the line edit still gets the
    // click.
    struct ClickCounter : QObject {
        std::function<void()> onPress;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                onPress();
            return false;
        }
    } counter;
    int presses = 0;
    counter.onPress = [&] { write(base + ".clicks", QByteArray::number(++presses)); };
    edit.installEventFilter(&counter);
    edit.show();
    edit.raise();
    edit.activateWindow();
    edit.setFocus();
    // The ready file is written once, when the window is both active and focused; it holds the
    // decimal native window id that xdotool getwindowfocus also prints.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (edit.isActiveWindow() && edit.hasFocus()) {
            poll.stop();
            write(base + ".ready", QByteArray::number(edit.winId()));
        }
    });
    poll.start(50);
    return app.exec();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits up to 10 s and returns trimmed standard output whatever the exit status.
QByteArray run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput().trimmed();
}

}  // namespace

class TestFocusStays : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_target;
    QString m_base;
    QByteArray m_targetWindow;
    QRect m_overlayFrame;

    QByteArray focusedWindow() { return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}); }
    QString typed() { return QString::fromUtf8(readFile(m_base + ".text")); }
    int clicks() { return readFile(m_base + ".clicks").toInt(); }
    // 30 ms between keystrokes.
    void type(const QString& text) { run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}); }
    void clickAt(QPoint global)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (scripts/with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs xdotool");
        m_base = m_dir.filePath(QStringLiteral("target"));
        // The target lies under the overlay, so a click on the overlay is a
        // click on the target when it passes through.
        m_overlayFrame = RecordingOverlayController::frameFor(QGuiApplication::primaryScreen()->availableGeometry());
        // The target covers the overlay frame widened 50 px on each side and 20 px above and
        // below; a frame at (100,800) of 400x60 gives "50,780,500,100".
        const QString geometry = QStringLiteral("%1,%2,%3,%4")
                                     .arg(m_overlayFrame.x() - 50)
                                     .arg(m_overlayFrame.y() - 20)
                                     .arg(m_overlayFrame.width() + 100)
                                     .arg(m_overlayFrame.height() + 40);
        m_target.setProcessChannelMode(QProcess::ForwardedChannels);
        // ForwardedChannels lets the target's output show in the test log.
        m_target.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--target"), m_base, geometry});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_base + ".ready"), 15000);
        m_targetWindow = readFile(m_base + ".ready");
        // The later focus checks are only meaningful once the target actually holds X focus.
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), m_targetWindow, 5000);
    }

    void cleanupTestCase()
    {
        if (m_target.state() != QProcess::NotRunning) {
            m_target.kill();
            m_target.waitForFinished(5000);
        }
    }

    void overlayLeavesTheTargetFocusedAndTypingReachesIt()
    {
        RecordingOverlayController overlay;
        overlay.showOverlay();
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel()));
        // Gives a focus change time to show before the check.
        QTest::qWait(300);
        QCOMPARE(focusedWindow(), m_targetWindow);
        // No active window in this process shows the overlay activated nothing of its own.
        QCOMPARE(QApplication::activeWindow(), nullptr);
        type(QStringLiteral("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abc"), 5000);

        // A click on the bar goes through to the window underneath.
        const int before = clicks();
        // The panel centre lies inside the target's rectangle, so one more recorded press proves
        // the click passed through.
        clickAt(overlay.panel()->geometry().center());
        QTRY_COMPARE_WITH_TIMEOUT(clicks(), before + 1, 5000);
        QCOMPARE(focusedWindow(), m_targetWindow);
        overlay.hideOverlay();
        type(QStringLiteral("d"));
        QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abcd"), 5000);
    }

    void chordPopupLeavesTheTargetFocusedAndReplaceTypesIntoIt()
    {
        ChordPopupController popup;
        // Stands in for the text injector: types into whatever has the keyboard.
        popup.replaceHook = [this](const QString& text) { type(text); };
        popup.show(QPoint(400, 500), QStringLiteral("Translate"));
        QVERIFY(QTest::qWaitForWindowExposed(popup.panel()));
        QTest::qWait(300);
        QCOMPARE(focusedWindow(), m_targetWindow);
        type(QStringLiteral("e"));
        // "abcd" is left over from the overlay test.
        QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abcde"), 5000);

        // Clicking the popup's buttons does not take the keyboard either.
        popup.viewModel()->setResultText(QStringLiteral("copied"));
        popup.viewModel()->setIsProcessing(false);
        QAbstractButton* copy = popup.panel()->copyButton();
        clickAt(copy->mapToGlobal(copy->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isChordPopupVisible(), 5000);
        // Copy puts the result on the clipboard and closes the popup.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied"));
        QCOMPARE(focusedWindow(), m_targetWindow);

        popup.show(QPoint(400, 500), QStringLiteral("Rewrite"));
        QVERIFY(QTest::qWaitForWindowExposed(popup.panel()));
        popup.viewModel()->setResultText(QStringLiteral("XYZ"));
        popup.viewModel()->setIsProcessing(false);
        QAbstractButton* replace = popup.panel()->replaceButton();
        clickAt(replace->mapToGlobal(replace->rect().center()));
        // Replace goes through replaceHook, which types into whatever holds X focus, so "XYZ"
        // arrives only if the target still has it.
        QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abcdeXYZ"), 5000);
        QVERIFY(!popup.isChordPopupVisible());
        QCOMPARE(focusedWindow(), m_targetWindow);
    }

    void keyCaptureIgnoresShiftOnTheRealKeyboard()
    {
        // Runs last: the sheet is a normal window and takes the keyboard.
        // With the keyboard map the X11 route brings.
        KeyCaptureDialog sheet(ChordShortcut{ChordAction::rewrite, QStringLiteral("R"), true}, x11BaseText);
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTRY_VERIFY(sheet.captureView()->hasFocus());
        // Shift+1 must be captured as "1", not the shifted symbol, and a plain q comes back as
        // "Q".
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift+1")});
        QTRY_COMPARE_WITH_TIMEOUT(sheet.capturedKey(), QStringLiteral("1"), 5000);
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("q")});
        QTRY_COMPARE_WITH_TIMEOUT(sheet.capturedKey(), QStringLiteral("Q"), 5000);
    }
};

int main(int argc, char** argv)
{
    // A child started with --target becomes the focus target instead of running the tests.
    if (argc >= 4 && QByteArray(argv[1]) == "--target")
        return runTarget(argc, argv);
    QApplication app(argc, argv);
    TestFocusStays test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FocusStays.moc"
