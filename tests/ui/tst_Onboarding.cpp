/*
 * Walks OnboardingModel and its view through the six steps using FakeDesktop, which answers every
 * OnboardingServices call from fields the test sets and keeps the callbacks the model registers so
 * the test can fire them later. The model is built from services() and driven by goForward, goBack
 * and the step actions; the view reads the same model. OnboardingWindowController gets a factory
 * that calls services() for each new window. Tests check step indexes, button states and texts,
 * how the model retries or ignores stale model loads, and what completion triggers.
 */
#include "input/InputBackend.h"
#include "platform/test/TestDesktop.h"
#include "ui/OnboardingModel.h"
#include "ui/OnboardingView.h"
#include "ui/OnboardingWindowController.h"

#include <QPushButton>
#include <QLabel>
#include <QtTest>

// The route must be a metatype to serve as a data column.
Q_DECLARE_METATYPE(DesktopRoute)

namespace {

// Scripted services: permission, microphone and model outcomes set by the
// test; the desktop's route, its hold key and the shortcuts it adds from the
// test desktop.
struct FakeDesktop {
    bool granted = false;
    bool microphone = true;
    bool modelLoads = true;
    // When holdLoad is set a model load is parked in pendingLoad until the test calls it;
    // otherwise it answers at once.
    bool holdLoad = false;
    // These counters let tests check how many loads and key-monitor starts the model asked for.
    int loads = 0;
    int monitorStarts = 0;
    QString loadError;  // what a failed load says
    QString pickedFile;
    QStringList imports;
    OnboardingServices::ModelProgress pendingProgress;
    std::function<void()> pendingLoad;
    std::function<void(AppState)> stateObserver;
    std::function<void()> historyObserver;
    std::optional<QString> newest;
    DesktopRoute route = DesktopRoute::x11;
    QString holdKey;  // from the desktop's global shortcuts
    std::unique_ptr<TestDesktop> desktop;  // made with the first services()
    // platform comes from desktop and owns the input backend that desktopHoldKey calls into.
    DesktopPlatform platform;

    OnboardingServices services()
    {
        OnboardingServices s;
        s.inputAccessGranted = [this] { return granted; };
        s.inputAccessProblem = [] { return QStringLiteral("Another program holds the spacebar."); };
        s.startKeyMonitor = [this] { ++monitorStarts; };
        s.microphoneAvailable = [this] { return microphone; };
        s.microphoneName = [] { return QStringLiteral("Mic"); };
        // The progress callback is kept so the test can report bytes, and finish reads modelLoads
        // and loadError when it runs rather than when the load was asked for, so a parked load can
        // be made to fail or succeed later.
        s.loadSmallModel = [this](OnboardingServices::ModelProgress progress, OnboardingServices::ModelDone done) {
            ++loads;
            pendingProgress = progress;
            auto finish = [this, done] { done(modelLoads ? QString() : loadError); };
            if (holdLoad)
                pendingLoad = finish;
            else
                finish();
        };
        // Importing a file succeeds at once and marks a model as loaded, so isModelLoaded answers
        // true afterwards.
        s.importModelFile = [this](const QString& path, OnboardingServices::ModelDone done) {
            imports << path;
            modelLoads = true;
            done(QString());
        };
        // An empty pickedFile is what a cancelled dialog returns here.
        s.pickModelFile = [this](QWidget*) { return pickedFile; };
        // Both observers keep the model's callback and return an empty connection, so the test
        // decides when history and state changes happen.
        s.observeHistory = [this](QObject*, std::function<void()> f) {
            historyObserver = f;
            return QMetaObject::Connection();
        };
        s.isModelLoaded = [this] { return modelLoads; };
        s.observeState = [this](QObject*, std::function<void(AppState)> f) {
            stateObserver = f;
            return QMetaObject::Connection();
        };
        s.newestTranscription = [this] { return newest; };
        // The TestDesktop is made on the first call only, with the route and holdKey set at that
        // moment, so tests set those fields before calling services(); later calls reuse it.
        if (!desktop) {
            desktop = std::make_unique<TestDesktop>(route);
            desktop->holdKey = holdKey;
            platform = desktop->platform();
        }
        s.setup = platform.setup;
        // The lambda keeps a raw pointer to the input backend, which stays valid while this
        // FakeDesktop holds platform.
        s.desktopHoldKey = [input = platform.input.get()] { return input->desktopHoldKey(); };
        return s;
    }
};

}  // namespace

// The six onboarding steps, their navigation and their services.
class TestOnboarding : public QObject {
    Q_OBJECT
private slots:
    void navigationAcrossTheSteps()
    {
        FakeDesktop d;
        d.granted = true;
        OnboardingModel m(d.services());
        OnboardingView view(&m);
        view.setAnimationDuration(0);
        QCOMPARE(view.filledSegments(), 1);
        QVERIFY(!m.showsBack());
        QCOMPARE(view.forwardButton()->text(), QStringLiteral("Get Started"));
        // Steps run from 0 to 5; the loop clicks forward on every step but the last.
        const QStringList titles{"Get Started", "Continue", "Continue", "Continue", "Continue", "Start Using Wendra"};
        for (int step = 0; step < 6; ++step) {
            QCOMPARE(m.currentStep(), step);
            QCOMPARE(view.shownStep(), step);
            QCOMPARE(view.filledSegments(), step + 1);
            QCOMPARE(m.forwardTitle(), titles[step]);
            // Back shows only on steps 1 to 4, not on the first or the last.
            QCOMPARE(view.backButton()->isVisibleTo(&view), step >= 1 && step <= 4);
            if (step < 5)
                view.forwardButton()->click();
        }
        QSignalSpy completed(&m, &OnboardingModel::completed);
        // Forward on the last step emits completed once instead of moving on.
        view.forwardButton()->click();
        QCOMPARE(completed.size(), 1);
        view.backButton()->click();  // hidden at the last step: nothing
        QCOMPARE(m.currentStep(), 5);
    }

    void grantedAccessShowsTheLabelAndStartsNoPolling()
    {
        FakeDesktop d;
        d.granted = true;
        OnboardingModel m(d.services());
        // goForward moves to step 1, the input-access step, which checks access and polls only
        // when it is missing.
        m.goForward();
        QVERIFY(m.accessibilityGranted());
        QVERIFY(!m.isPolling());
    }

    void missingAccessIsPolledEverySecondUntilGranted()
    {
        FakeDesktop d;
        OnboardingModel m(d.services());
        m.goForward();
        QVERIFY(!m.accessibilityGranted());
        QVERIFY(m.isPolling());
        QVERIFY(m.accessInstructions().startsWith(QStringLiteral("Another program holds the spacebar.")));
        // Leaving the step does not stop polling; the 2.5 s timeout covers more than one poll a
        // second, and the key monitor starts once when access appears.
        m.goForward();  // the user may go on without it; polling continues
        QVERIFY(m.isPolling());
        d.granted = true;
        QTRY_VERIFY_WITH_TIMEOUT(m.accessibilityGranted(), 2500);
        QVERIFY(!m.isPolling());
        QCOMPARE(d.monitorStarts, 1);
    }

    // On Wayland the key is the desktop's: each desktop says how to set it
    // and that the chords are X11's; X11 needs no guide. Where the desktop
    // gave a hold key through its global shortcuts, that key is the way and
    // the toggle shortcuts are neither explained nor offered.
    void desktopGuideFitsTheDesktop_data()
    {
        QTest::addColumn<DesktopRoute>("route");
        QTest::addColumn<QString>("holdKey");
        QTest::addColumn<QString>("mustSay");
        QTest::addColumn<QString>("mustNotSay");
        // An empty mustSay marks the route that must give no guide at all.
        QTest::newRow("x11") << DesktopRoute::x11 << "" << "" << "";
        QTest::newRow("sway") << DesktopRoute::wlroots << "" << "bindsym --release Super+space exec wendra-cli ptt release" << "global shortcuts:";
        QTest::newRow("Hyprland's portal") << DesktopRoute::wlroots << "Super+F9" << "hold Super+F9 to dictate" << "bindsym";
        QTest::newRow("plasma without the portal's key") << DesktopRoute::kde << "" << "wendra-cli ptt toggle" << "global shortcuts:";
        QTest::newRow("plasma with the portal's key") << DesktopRoute::kde << "Ctrl+Alt+Space" << "hold Ctrl+Alt+Space to dictate" << "ptt toggle";
        QTest::newRow("gnome 43 to 47") << DesktopRoute::gnome << "" << "Allow remote interaction" << "global shortcuts:";
        QTest::newRow("gnome 48") << DesktopRoute::gnome << "Ctrl+Alt+space" << "hold Ctrl+Alt+space to dictate" << "ptt toggle";
    }
    void desktopGuideFitsTheDesktop()
    {
        QFETCH(DesktopRoute, route);
        QFETCH(QString, holdKey);
        QFETCH(QString, mustSay);
        QFETCH(QString, mustNotSay);
        FakeDesktop d;
        d.route = route;
        d.holdKey = holdKey;
        OnboardingModel m(d.services());
        const QString guide = m.desktopGuide();
        if (mustSay.isEmpty()) {
            QVERIFY(guide.isEmpty());
            return;
        }
        QVERIFY2(guide.contains(mustSay), qPrintable(guide));
        QVERIFY2(!guide.contains(mustNotSay), qPrintable(guide));
        // Every guide that is given says the chords work only on X11, and accessInstructions
        // appends the same guide after the problem.
        QVERIFY(guide.contains(QStringLiteral("only on X11")));
        // Without access the same guide follows the problem.
        QVERIFY(m.accessInstructions().contains(mustSay));
        // Adding shortcuts is offered only on the gnome route when the desktop gave no hold key;
        // with a hold key the test prompt names that key.
        QCOMPARE(m.canAddDesktopShortcuts(), route == DesktopRoute::gnome && holdKey.isEmpty());
        if (!holdKey.isEmpty())
            QVERIFY2(m.testPrompt().startsWith(QStringLiteral("Hold %1 and speak").arg(holdKey)), qPrintable(m.testPrompt()));
    }

    void gnomeShortcutsAreAddedOnlyWhenAskedAndTheOutcomeIsSaid()
    {
        FakeDesktop d;
        d.route = DesktopRoute::gnome;
        OnboardingModel m(d.services());
        // Building the model writes no shortcuts; only addDesktopShortcuts does, and it reports
        // the desktop's error text as it is.
        QCOMPARE(d.desktop->shortcutWrites(), 0);
        QVERIFY(m.desktopShortcutsResult().isEmpty());
        d.desktop->shortcutError = QStringLiteral("GNOME's shortcut settings could not be read: no schema");
        m.addDesktopShortcuts();
        QCOMPARE(d.desktop->shortcutWrites(), 1);
        QCOMPARE(m.desktopShortcutsResult(), d.desktop->shortcutError);
        d.desktop->shortcutError.clear();
        m.addDesktopShortcuts();
        // A write with no error reports what was added.
        QVERIFY(m.desktopShortcutsResult().startsWith(QStringLiteral("Added:")));
        // Elsewhere nothing is written.
        FakeDesktop sway;
        sway.route = DesktopRoute::wlroots;
        OnboardingModel other(sway.services());
        // On a route other than gnome the call writes nothing.
        other.addDesktopShortcuts();
        QCOMPARE(sway.desktop->shortcutWrites(), 0);
    }

    void modelStepLoadsOnceAndHoldsContinueUntilLoaded()
    {
        FakeDesktop d;
        d.granted = true;
        d.holdLoad = true;
        d.modelLoads = false;
        OnboardingModel m(d.services());
        OnboardingView view(&m);
        view.setAnimationDuration(0);
        // Three steps forward reach the model step, which starts one load on entry; while it runs
        // Forward is disabled and goForward is ignored.
        for (int i = 0; i < 3; ++i)
            m.goForward();
        QCOMPARE(m.currentStep(), 3);
        QCOMPARE(d.loads, 1);
        QVERIFY(m.isDownloadingModel());
        QVERIFY(!view.forwardButton()->isEnabled());
        m.goForward();
        QCOMPARE(m.currentStep(), 3);
        // A failed load says why, offers Retry and keeps Continue off.
        d.loadError = QStringLiteral("The speech model could not be downloaded. (Host not found)");
        // Calling the parked finish now ends the load with loadError, since modelLoads is still
        // false.
        d.pendingLoad();
        QVERIFY(!m.isDownloadingModel());
        QVERIFY(!m.modelDownloaded());
        QCOMPARE(m.modelError(), d.loadError);
        QVERIFY(!view.forwardButton()->isEnabled());
        // Going back and forth does not retry behind the user's back.
        m.goBack();
        m.goForward();
        QCOMPARE(d.loads, 1);
        QCOMPARE(m.modelError(), d.loadError);
        d.holdLoad = false;
        d.modelLoads = true;
        m.startModelDownload();
        QCOMPARE(d.loads, 2);
        QVERIFY(m.modelDownloaded());
        QVERIFY(m.modelError().isEmpty());
        QVERIFY(view.forwardButton()->isEnabled());
        // Coming back after the load starts none.
        m.goBack();
        m.goForward();
        QCOMPARE(d.loads, 2);
    }

    void modelStepTellsTheBytesAndAnswersOnlyTheNewestRequest()
    {
        FakeDesktop d;
        d.granted = true;
        d.holdLoad = true;
        d.modelLoads = false;
        OnboardingModel m(d.services());
        for (int i = 0; i < 3; ++i)
            m.goForward();
        QCOMPARE(d.loads, 1);
        QCOMPARE(m.modelStepTitle(), QStringLiteral("Download Speech Model"));
        QCOMPARE(m.modelProgressText(), QStringLiteral("Preparing model\u2026"));
        // Sizes are shown in millions of bytes with one decimal: 12345678 gives 12.3 MB and
        // 487601967 gives 487.6 MB; a total of 0 shows only the bytes so far.
        d.pendingProgress(12345678, 487601967);
        QCOMPARE(m.modelProgressText(), QStringLiteral("Downloading: 12.3 MB of 487.6 MB"));
        d.pendingProgress(2500000, 0);
        QCOMPARE(m.modelProgressText(), QStringLiteral("Downloading: 2.5 MB"));
        // The user picks a file while the download still runs: the file wins,
        // and the download's late answer changes nothing.
        const auto staleDownload = d.pendingLoad;
        d.pickedFile = QStringLiteral("/media/usb/ggml-small.bin");
        m.chooseModelFile(nullptr);
        QCOMPARE(d.imports, QStringList{d.pickedFile});
        QVERIFY(m.modelDownloaded());
        // The step names the user's file now, not a download.
        QCOMPARE(m.modelStepTitle(), QStringLiteral("Your Speech Model"));
        QVERIFY(m.modelStepText().contains(QStringLiteral("model file you chose")));
        // The stale finish is made to report a failure, which the model ignores because the file
        // import is the newer request.
        d.modelLoads = false;
        d.loadError = QStringLiteral("cancelled");
        staleDownload();
        QVERIFY(m.modelDownloaded());
        QVERIFY(m.modelError().isEmpty());
        // A cancelled file dialog does nothing.
        d.pickedFile.clear();
        m.chooseModelFile(nullptr);
        QCOMPARE(d.imports.size(), 1);
    }

    void modelStepSkipsTheLoadWhenAModelIsThere()
    {
        FakeDesktop d;
        d.granted = true;
        OnboardingModel m(d.services());  // modelLoads: a model is already loaded
        for (int i = 0; i < 3; ++i)
            m.goForward();
        QVERIFY(m.modelDownloaded());
        QCOMPARE(d.loads, 0);
    }

    void microphoneStepLooksForADeviceAndGoesOnEitherWay()
    {
        FakeDesktop d;
        d.granted = true;
        // With no microphone the step shows it missing but still lets the user go on.
        d.microphone = false;
        OnboardingModel m(d.services());
        m.goForward();
        m.goForward();
        QCOMPARE(m.currentStep(), 2);
        QVERIFY(!m.microphoneGranted());
        m.goForward();
        QCOMPARE(m.currentStep(), 3);
        // microphoneHelp is static and mentions the pactl tool.
        QVERIFY(OnboardingModel::microphoneHelp().contains(QStringLiteral("pactl")));
    }

    void testStepCountsWhileRecordingAndShowsTheNewestText()
    {
        FakeDesktop d;
        d.granted = true;
        OnboardingModel m(d.services());
        for (int i = 0; i < 4; ++i)
            m.goForward();
        QCOMPARE(m.currentStep(), 4);
        // Reaching step 4 has registered a state observer, which the test calls to play the
        // pipeline's states.
        QVERIFY(d.stateObserver);
        d.stateObserver(AppState::recording);
        QVERIFY(m.isTestRecording());
        QCOMPARE(m.testRecordingDuration(), 0);
        // The test counter ticks each second while recording; the 2.5 s timeout allows for timer
        // delay.
        QTRY_COMPARE_WITH_TIMEOUT(m.testRecordingDuration(), 1, 2500);
        QCOMPARE(m.testProcessingText(), QString());
        d.stateObserver(AppState::transcribing);
        QVERIFY(!m.isTestRecording());
        QCOMPARE(m.testProcessingText(), QStringLiteral("Transcribing\u2026"));
        d.stateObserver(AppState::formatting);
        QCOMPARE(m.testProcessingText(), QStringLiteral("Formatting\u2026"));
        d.stateObserver(AppState::injecting);
        QCOMPARE(m.testProcessingText(), QStringLiteral("Formatting\u2026"));
        const int stoppedAt = m.testRecordingDuration();
        d.stateObserver(AppState::idle);
        QCOMPARE(m.testProcessingText(), QString());
        QCOMPARE(m.testTranscription(), QString());  // empty history: the prompt stays
        d.newest = QStringLiteral("hello there");
        // Once newest has a value, passing through injecting to idle takes it as the test
        // transcription.
        d.stateObserver(AppState::injecting);
        d.stateObserver(AppState::idle);
        QCOMPARE(m.testTranscription(), QStringLiteral("hello there"));
        QTest::qWait(1200);
        QCOMPARE(m.testRecordingDuration(), stoppedAt);  // the test timer stopped itself
        // A transcription that reaches the history after the state went idle
        // is shown too.
        d.stateObserver(AppState::recording);
        d.stateObserver(AppState::transcribing);
        d.stateObserver(AppState::idle);
        d.newest = QStringLiteral("second try");
        // The history observer makes the model fetch the newest text again after the state is
        // already idle.
        QVERIFY(d.historyObserver);
        d.historyObserver();
        QCOMPARE(m.testTranscription(), QStringLiteral("second try"));
    }

    void completingRecordsTheFlagAndTheLoginEntryButClosingDoesNot()
    {
        FakeDesktop d;
        d.granted = true;
        // The factory is called for each new window; services() reuses the TestDesktop made on the
        // first call.
        OnboardingWindowController c([&d] { return d.services(); });
        int marked = 0;
        int registered = 0;
        c.markCompleted = [&] { ++marked; };
        c.registerAtLogin = [&] { ++registered; };
        c.showOnboarding();
        QWidget* first = c.window();
        QCOMPARE(first->windowTitle(), QStringLiteral("Welcome to Wendra"));
        QCOMPARE(first->size(), QSize(520, 480));
        c.showOnboarding();
        QCOMPARE(c.window(), first);  // only raised
        // Closing the window before the end neither marks onboarding done nor registers the login
        // entry.
        first->close();
        QCOMPARE(marked, 0);
        c.showOnboarding();
        QCOMPARE(c.model()->currentStep(), 0);  // a fresh window
        // Six forward calls go through steps 0 to 5, the last one completing; the model step is
        // already done because modelLoads defaults to true.
        for (int i = 0; i < 6; ++i) {
            if (c.model()->currentStep() == 3)
                QVERIFY(c.model()->modelDownloaded());
            if (c.model()->currentStep() == 5) {
                // The last page, before the entry is written, says it will be and where to undo it.
                QTRY_VERIFY(c.window()->findChild<QWidget*>(QStringLiteral("login-tip")));
                QWidget* tip = c.window()->findChild<QWidget*>(QStringLiteral("login-tip"));
                QStringList words;
                for (QLabel* label : tip->findChildren<QLabel*>())
                    words << label->text();
                const QString said = words.join(QLatin1Char(' '));
                QVERIFY2(said.contains(QStringLiteral("start each time you log in")), qPrintable(said));
                QVERIFY2(said.contains(QStringLiteral("\u201cStart Wendra at login\u201d in Settings \u2192 General")),
                         qPrintable(said));
                QCOMPARE(registered, 0);
            }
            c.model()->goForward();
        }
        // Completion calls markCompleted and registerAtLogin once each, then the window goes away.
        QCOMPARE(marked, 1);
        QCOMPARE(registered, 1);
        QTRY_VERIFY(!c.window());
    }
};

QTEST_MAIN(TestOnboarding)
#include "tst_Onboarding.moc"
