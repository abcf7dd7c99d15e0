/*
 * Drives the onboarding window on a real X server with FakeDesktop supplying every desktop
 * service, and judges results by grabbing screen pixels. One test runs a user window beside a
 * reference window with no animation and requires their page areas to match after each move. The
 * others fail the model step through the fake's load error and walk the test step through
 * recording states by calling the observers the fake stored, then check labels, buttons and drawn
 * ink. Pixels differ when any channel differs by more than 24, and the most common colour counts
 * as background.
 */
#include "ui/OnboardingModel.h"
#include "ui/OnboardingView.h"
#include "ui/OnboardingWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

// The real onboarding window on an X server, checked by what the server
// shows: after each step's slide only that step is drawn (forwards, back,
// and after hiding and showing the window); offline, the model step says
// why in words and offers Retry and a model file; the test step draws the
// transcript it made.

namespace {

// modelLoads and loadError decide what loadSmallModel reports, pickedFile is what the picker
// returns, imports records import calls, and the observers are kept so a test can fire state and
// history events itself.
struct FakeDesktop {
    bool modelLoads = true;
    QString loadError;
    QString pickedFile;
    QStringList imports;
    std::function<void(AppState)> stateObserver;
    std::function<void()> historyObserver;
    std::optional<QString> newest;

    // Every lambda captures this, so the FakeDesktop must outlive every window built from these
    // services.
    OnboardingServices services()
    {
        OnboardingServices s;
        s.inputAccessGranted = [] { return true; };
        s.inputAccessProblem = [] { return QString(); };
        s.startKeyMonitor = [] {};
        s.microphoneAvailable = [] { return true; };
        s.microphoneName = [] { return QStringLiteral("Mic"); };
        s.loadSmallModel = [this](OnboardingServices::ModelProgress, OnboardingServices::ModelDone done) {
            // Answers later, as a real load does.
            QTimer::singleShot(50, [this, done] { done(modelLoads ? QString() : loadError); });
        };
        s.importModelFile = [this](const QString& path, OnboardingServices::ModelDone done) {
            imports << path;
            // An import makes later loads and isModelLoaded succeed.
            modelLoads = true;
            QTimer::singleShot(50, [done] { done(QString()); });
        };
        s.pickModelFile = [this](QWidget*) { return pickedFile; };
        s.isModelLoaded = [this] { return modelLoads; };
        s.observeState = [this](QObject*, std::function<void(AppState)> f) {
            stateObserver = f;
            // An empty connection; the tests call the stored observers directly.
            return QMetaObject::Connection();
        };
        s.observeHistory = [this](QObject*, std::function<void()> f) {
            historyObserver = f;
            return QMetaObject::Connection();
        };
        s.newestTranscription = [this] { return newest; };
        s.setup = desktopSetup(DesktopRoute::x11);
        return s;
    }
};

// What the X server shows where `w` is.
QImage onScreen(QWidget* w)
{
    // Grabs the screen area at the widget's global position, so it sees whatever the server draws
    // there, including leftovers of other content.
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ visibly (more than a faint anti-aliasing step).
int differingPixels(const QImage& a, const QImage& b)
{
    // Unequal sizes count as every pixel of `a` differing, e.g. 5000 for a 100x50 image.
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A channel gap above 24 of 255 counts as visible.
            if (qAbs(qRed(p) - qRed(q)) > 24 || qAbs(qGreen(p) - qGreen(q)) > 24 || qAbs(qBlue(p) - qBlue(q)) > 24)
                ++n;
        }
    return n;
}

// Pixels of `image` that stand out from its most common colour (the background).
int inkPixels(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // Background is the colour with the highest count; a tie goes to whichever colour the hash
    // visits first.
    QRgb background = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            background = it.key();
        }
    // Comparing with a plain fill of the background counts the pixels that stand out from it.
    QImage plain(image.size(), image.format());
    plain.fill(background);
    return differingPixels(image, plain);
}

struct Window {
    OnboardingWindowController controller;
    // The controller gets a factory, so services are built from the shared FakeDesktop whenever it
    // asks.
    explicit Window(FakeDesktop& desktop, QPoint at) : controller([&desktop] { return desktop.services(); })
    {
        controller.markCompleted = [] {};
        controller.registerAtLogin = [] {};
        controller.showOnboarding();
        // User at x=40 and reference at x=700 keeps the two grabbed areas apart.
        controller.window()->move(at);
    }
    OnboardingView* view() const { return controller.window()->findChild<OnboardingView*>(); }
    OnboardingModel* model() const { return controller.model(); }
};

}  // namespace

class TestOnboardingWindow : public QObject {
    Q_OBJECT
private:
    // The user's window slides between steps; a reference window jumps there
    // without a transition. Their page areas must show the same pixels.
    // Stops the test at the first step that differs.
#define COMPARE_WITH_REFERENCE(where)                          \
    do {                                                       \
        compareWithReference(user, reference, where);          \
        if (QTest::currentTestFailed())                        \
            return;                                            \
    } while (false)

    void compareWithReference(Window& user, Window& reference, const char* where)
    {
        // Steps must match first, or the pixel check would compare different pages.
        QCOMPARE(reference.model()->currentStep(), user.model()->currentStep());
        // 600 ms is twice the slide length.
        QTest::qWait(600);  // the 0.3 s slide is over
        const QImage shown = onScreen(user.view()->pageArea());
        const QImage expected = onScreen(reference.view()->pageArea());
        const int diff = differingPixels(shown, expected);
        // Above 40 differing pixels, both grabs are saved to the temp folder before the check
        // fails.
        if (diff > 40) {
            shown.save(QDir::temp().filePath(QStringLiteral("onboarding-shown.png")));
            expected.save(QDir::temp().filePath(QStringLiteral("onboarding-expected.png")));
        }
        QVERIFY2(diff <= 40, qPrintable(QStringLiteral("%1, step %2: %3 pixels differ from the page alone (images in %4)")
                                            .arg(QLatin1String(where))
                                            .arg(user.model()->currentStep())
                                            .arg(diff)
                                            .arg(QDir::tempPath())));
    }

private slots:
    void eachStepDrawsOnlyItselfForwardsBackAndAfterShowingAgain()
    {
        FakeDesktop desktop;
        Window user(desktop, QPoint(40, 40));
        Window reference(desktop, QPoint(700, 40));
        // With zero duration the reference jumps straight to each step and shows the expected
        // page.
        reference.view()->setAnimationDuration(0);
        QVERIFY(QTest::qWaitForWindowExposed(user.controller.window()));
        QVERIFY(QTest::qWaitForWindowExposed(reference.controller.window()));
        COMPARE_WITH_REFERENCE("start");

        auto forward = [&] {
            QTest::mouseClick(user.view()->forwardButton(), Qt::LeftButton);
            reference.model()->goForward();
        };
        // Four clicks take both windows from step 0 to step 4, then three back clicks return
        // through 3 and 2 to 1.
        for (int step = 1; step <= 4; ++step) {
            forward();
            COMPARE_WITH_REFERENCE("forwards");
        }
        for (int step = 3; step >= 1; --step) {
            QTest::mouseClick(user.view()->backButton(), Qt::LeftButton);
            reference.model()->goBack();
            COMPARE_WITH_REFERENCE("back");
        }
        // A slide interrupted by the next click leaves nothing behind either.
        forward();
        QTest::qWait(100);
        forward();
        COMPARE_WITH_REFERENCE("interrupted");
        forward();
        forward();
        QCOMPARE(user.model()->currentStep(), OnboardingModel::totalSteps - 1);
        COMPARE_WITH_REFERENCE("last step");

        // Hiding and showing again must redraw only the current page.
        user.controller.window()->hide();
        QTest::qWait(200);
        user.controller.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(user.controller.window()));
        COMPARE_WITH_REFERENCE("shown again");
    }

    void offlineModelStepSaysWhyAndGoesOnWithAFile()
    {
        FakeDesktop desktop;
        desktop.modelLoads = false;
        desktop.loadError = QStringLiteral("The speech model could not be downloaded. (Network unreachable)");
        Window user(desktop, QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(user.controller.window()));
        // Three clicks reach step 3, the model step, whose load fails 50 ms after it starts.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(user.view()->forwardButton(), Qt::LeftButton);
        QCOMPARE(user.model()->currentStep(), 3);

        QTRY_VERIFY(!user.model()->modelError().isEmpty());
        // Lets the slide finish before the labels are checked.
        QTest::qWait(400);
        auto* error = user.view()->findChild<QLabel*>(QStringLiteral("model-error"));
        QVERIFY(error && error->isVisible());
        QCOMPARE(error->text(), desktop.loadError);
        QVERIFY2(inkPixels(onScreen(error)) > 100, "the error is not drawn");
        // The label must be at least as tall as its text needs at its width, so a wrapped message
        // is not clipped.
        QVERIFY2(error->height() >= error->heightForWidth(error->width()), "the error is cut off");
        auto* retry = user.view()->findChild<QPushButton*>(QStringLiteral("retry-download"));
        auto* useFile = user.view()->findChild<QPushButton*>(QStringLiteral("use-model-file"));
        QVERIFY(retry && retry->isVisible() && retry->text() == QStringLiteral("Retry"));
        QVERIFY(useFile && useFile->isVisible());
        // Going on is blocked while no model is loaded.
        QVERIFY(!user.view()->forwardButton()->isEnabled());

        // Retry tries again and says so again.
        QTest::mouseClick(retry, Qt::LeftButton);
        // Right after the click the retry is still running, since the fake answers 50 ms later.
        QVERIFY(user.model()->isDownloadingModel());
        QTRY_VERIFY(!user.model()->isDownloadingModel());
        QCOMPARE(user.model()->modelError(), desktop.loadError);

        // A model file the user has gets them on.
        desktop.pickedFile = QStringLiteral("/media/usb/ggml-small.bin");
        // Looked up again and waited for until visible once the retry has ended.
        useFile = user.view()->findChild<QPushButton*>(QStringLiteral("use-model-file"));
        QTRY_VERIFY(useFile && useFile->isVisible());
        QTest::mouseClick(useFile, Qt::LeftButton);
        // The import is recorded at once because the picker and importModelFile run synchronously
        // on the click.
        QCOMPARE(desktop.imports, QStringList{desktop.pickedFile});
        QTRY_VERIFY(user.model()->modelDownloaded());
        QVERIFY(user.view()->forwardButton()->isEnabled());
        QTest::qWait(200);
        // The error label must be gone or hidden once the model is in.
        QVERIFY(!user.view()->findChild<QLabel*>(QStringLiteral("model-error")) ||
                !user.view()->findChild<QLabel*>(QStringLiteral("model-error"))->isVisible());
        // The heading names the user's file, no longer a download.
        QStringList headings;
        // Only visible labels count, so hidden headings of other states are ignored.
        for (QLabel* label : user.view()->pageArea()->findChildren<QLabel*>())
            if (label->isVisible())
                headings << label->text();
        QVERIFY2(headings.contains(QStringLiteral("Your Speech Model")), qPrintable(headings.join(" | ")));
        QVERIFY(!headings.contains(QStringLiteral("Download Speech Model")));
    }

    void testStepDrawsTheTranscriptItMade()
    {
        FakeDesktop desktop;
        Window user(desktop, QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(user.controller.window()));
        // Four clicks reach step 4, the test step, whose services register the state and history
        // observers checked below.
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(user.view()->forwardButton(), Qt::LeftButton);
        QCOMPARE(user.model()->currentStep(), 4);
        QTest::qWait(400);
        QVERIFY(desktop.stateObserver && desktop.historyObserver);
        QWidget* page = user.view()->pageArea();
        // The page before any recording, compared at the end with the transcript shown.
        const QImage before = onScreen(page);

        // Fires states in the order the app goes through them: recording, then transcribing once
        // the key is released.
        desktop.stateObserver(AppState::recording);
        desktop.stateObserver(AppState::transcribing);
        // Released: the box says the text is on its way, not "Hold spacebar to start".
        QTest::qWait(300);
        auto* working = user.view()->findChild<QLabel*>(QStringLiteral("test-processing"));
        QVERIFY(working && working->isVisible());
        QCOMPARE(working->text(), QStringLiteral("Transcribing\u2026"));
        desktop.stateObserver(AppState::formatting);
        QTest::qWait(300);
        working = user.view()->findChild<QLabel*>(QStringLiteral("test-processing"));
        QVERIFY(working && working->isVisible());
        QCOMPARE(working->text(), QStringLiteral("Formatting\u2026"));
        // Idle comes first and the newest text is set before historyObserver fires, so the view
        // finds the transcript when notified.
        desktop.stateObserver(AppState::idle);  // the history fills a moment later
        desktop.newest = QStringLiteral("Testing one two three");
        desktop.historyObserver();
        QTest::qWait(300);
        QWidget* transcript = user.view()->findChild<QWidget*>(QStringLiteral("test-transcript"));
        QVERIFY(transcript && transcript->isVisible());
        QVERIFY2(inkPixels(onScreen(transcript)) > 80, "the transcript is not drawn");
        // More than 200 changed pixels in the page show the transcript replaced the earlier
        // content.
        QVERIFY(differingPixels(before, onScreen(page)) > 200);  // the prompt made way for it
    }
};

QTEST_MAIN(TestOnboardingWindow)
#include "tst_OnboardingWindow.moc"
