#include "app/main/AppDelegate.h"

#include "app/ChordActions.h"
#include "app/DictationConnections.h"
#include "app/DictationPipeline.h"
#include "app/main/Bindings.h"
#include "core/DictationSession.h"
#include "core/NotificationCenter.h"
#include "app/services/ServiceHooks.h"
#include "input/AudioCaptureManager.h"
#include "input/GlobalKeyMonitor.h"
#include "output/FocusedWindow.h"
#include "output/SyncService.h"
#include "output/TextInjector.h"
#include "output/TranscriptionHistoryManager.h"
#include "platform/DesktopNotifications.h"
#include "platform/DesktopPlatform.h"
#include "settings/AuthService.h"
#include "settings/ConsoleLine.h"
#include "settings/UserNotice.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/ChordPopupController.h"
#include "ui/ChordPopupView.h"
#include "ui/MenuBarView.h"
#include "ui/OnboardingWindowController.h"
#include "ui/RecordingOverlayController.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusItem.h"
#include "ui/TrayPopover.h"
#include "ui/models/ChordPopupViewModel.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QWidget>
#include <cstdio>

AppDelegate::AppDelegate(GlobalKeyMonitor& keyMonitor, const DesktopPlatform& platform, TextInjector& injector,
                         QObject* parent)
    : QObject(parent), m_keyMonitor(keyMonitor), m_platform(platform), m_injector(injector),
      m_focusedWindow(platform.focus.get())
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. No main window and no quitting when a window closes: the tray icon
    //    is the application's only permanent presence.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // 2. Account state.
    AuthService::shared();

    // 3. Tray icon and its popover.
    m_statusItem = new StatusItem(MenuBarServices::app(m_keyMonitor), this);
    m_statusItem->show();

    // Notices the user must see (a text left on the clipboard, a formatting
    // that failed): a desktop notification, else the tray icon's message.
    auto* notifications = new DesktopNotifications(QDBusConnection::sessionBus(), this);
    notifications->setFallback([status = QPointer<StatusItem>(m_statusItem)](const QString& text) {
        if (status)
            status->showMessage(text);
    });
    usernotice::setPresenter([notifications = QPointer<DesktopNotifications>(notifications)](const QString& text) {
        if (notifications)
            notifications->show(text);
    });

    // 4. Long-press threshold.
    m_keyMonitor.setLongPressThreshold(UserPreferences::shared().longPressThresholdMs() / 1000.0);
    applyChordPreferences();

    // 5. Key observation, retried until the desktop lets us.
    startEventTapWithRetry();

    // 6. Window controllers: overlay, chord popup, onboarding.
    m_overlayController = new RecordingOverlayController(m_platform.overlay.get(), this);
    m_chordPopupController = new ChordPopupController(this);
    // The onboarding explains this desktop's own set-up.
    m_onboardingController = new OnboardingWindowController(
        [&keys = m_keyMonitor, setup = m_platform.setup] { return OnboardingServices::app(keys, setup); }, this);
    m_chordPopupController->replaceHook = [&injector = m_injector](const QString& text) {
        injector.injectViaPasteboard(text);
    };

    // 7. Key-monitor hooks for the chord popup.
    QPointer<AppDelegate> self(this);
    m_keyMonitor.isChordPopupVisible = [self] {
        return self && self->m_chordPopupController && self->m_chordPopupController->isChordPopupVisible();
    };
    m_keyMonitor.dismissChordPopup = [self] {
        if (self && self->m_chordPopupController)
            self->m_chordPopupController->dismissChordPopup();
    };
    // The popup's C and R, where the desktop lets us hold them back; its key
    // hints only there.
    m_keyMonitor.chordPopupTakesKeys = [self] {
        return self && self->m_chordPopupController && self->m_chordPopupController->takesKeys();
    };
    m_keyMonitor.chordPopupKeyPressed = [self](InputKey key) {
        if (self && self->m_chordPopupController)
            self->m_chordPopupController->handleKey(key);
    };
    m_chordPopupController->panel()->setShowsKeyHints(m_keyMonitor.backend().canHoldPopupKeys());

    // The dictation pipeline and the chord actions, on the shared services.
    DictationHooks hooks = ServiceHooks::dictation();
    AudioCaptureManager& capture = AudioCaptureManager::shared();
    capture.setInputDeviceId(UserPreferences::shared().audioInputDevice().toUtf8());
    hooks.startCapture = [&capture] { capture.startRecording(); };
    hooks.stopCapture = [&capture] { return capture.stopRecording(); };
    hooks.snapshot = [&capture] { return capture.snapshot(); };
    hooks.samplesFrom = [&capture](qint64 from) { return capture.snapshot(size_t(std::max<qint64>(0, from))); };
    hooks.sampleCount = [&capture] { return qint64(capture.sampleCount()); };
    hooks.endRecording = [this] { m_keyMonitor.endRecording(); };
    hooks.inject = [self](const QString& text) {
        if (self)
            self->inject(text);
    };
    // The dictation's state lives in the session: the key monitor and the
    // pipeline move it, the overlay and the tray follow it.
    DictationSession& session = DictationSession::shared();
    m_pipeline = new DictationPipeline(hooks, session, this);
    bindings::bindRecordingOverlay(session, *m_overlayController->overlayViewModel());
    connect(&session, &DictationSession::finished, this, &AppDelegate::reportOutcome);

    ChordHooks chordHooks = ServiceHooks::chords();
    chordHooks.clipboardText = []() -> std::optional<QString> {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text();
    };
    chordHooks.pointerPosition = [] { return QCursor::pos(); };
    chordHooks.showPopup = [self](QPoint pointer, const QString& name) {
        if (!self)
            return;
        self->m_chordPopupController->show(pointer, name);
        self->m_keyMonitor.updateEscapeGrab();
    };
    m_chordRunner = new ChordActionRunner(chordHooks, 50, this);
    bindings::bindChordPopup(*m_chordRunner, *m_chordPopupController->viewModel());
    connect(m_chordRunner, &ChordActionRunner::resultReady, this, [](ChordAction action, const ChordOutcome& outcome) {
        if (outcome.result)
            console::line(QStringLiteral("[Wendra] Chord action %1 finished: %2 characters")
                            .arg(ChordActions::displayName(action))
                            .arg(outcome.result->size()));
        else
            console::line(QStringLiteral("[Wendra] Chord action %1 ended without a result: %2")
                            .arg(ChordActions::displayName(action), outcome.message));
    });
    connect(m_chordPopupController->viewModel(), &ChordPopupViewModel::changed, this,
            [this] { m_keyMonitor.updateEscapeGrab(); });

    // 8. Subscriptions.
    subscribe();

    // 9. The speech model, or the first-run onboarding. Settings or a
    //    dictionary or formats that could not be read are never replaced silently: say
    //    so, and where the old ones are.
    QStringList problems;
    for (const std::optional<QString>& problem :
         {UserPreferences::shared().loadProblem(), DictionaryService::shared().loadProblem(),
          SyncService::shared().loadProblem()}) {
        if (!problem)
            continue;
        console::line(QStringLiteral("[Wendra] Settings could not be read: ") + *problem);
        problems << *problem;
    }
    if (!problems.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Wendra"), problems.join(QStringLiteral("\n\n")),
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    if (UserPreferences::shared().hasCompletedOnboarding())
        loadModelAtLaunch();
    else
        m_onboardingController->showOnboarding();
}

void AppDelegate::startEventTapWithRetry()
{
    m_keyMonitor.start();
    // The backend answers asynchronously; look again on every 2 s tick until
    // keys are ours.
    m_eventTapRetryTimer = new QTimer(this);
    m_eventTapRetryTimer->setInterval(2000);
    connect(m_eventTapRetryTimer, &QTimer::timeout, this, &AppDelegate::onEventTapTick);
    m_eventTapRetryTimer->start();
    connect(&m_keyMonitor, &GlobalKeyMonitor::isEnabledChanged, this, [this](bool enabled) {
        if (enabled && m_eventTapRetryTimer)
            onEventTapTick();
    });
    connect(&m_keyMonitor.backend(), &InputBackend::statusChanged, this, [this] {
        if (!m_keyMonitor.isEnabled() && !m_retryAnnounced && !m_keyMonitor.backend().problem().isEmpty()) {
            m_retryAnnounced = true;
            console::line(QStringLiteral("[Wendra] Input permission not granted, will retry every 2s"));
        }
    });
}

void AppDelegate::onEventTapTick()
{
    if (m_keyMonitor.isEnabled()) {
        if (m_retryAnnounced)
            console::line(QStringLiteral("[Wendra] Event tap started after retry"));
        announceReadiness();
        m_eventTapRetryTimer->stop();
        m_eventTapRetryTimer->deleteLater();
        m_eventTapRetryTimer = nullptr;
        return;
    }
    if (!m_retryAnnounced) {
        m_retryAnnounced = true;
        console::line(QStringLiteral("[Wendra] Input permission not granted, will retry every 2s"));
    }
    m_keyMonitor.start();
}

void AppDelegate::subscribe()
{
    // The dictation's phase, including the value current now: the tray icon
    // and the overlay (shown, what is being done, hidden).
    DictationSession& session = DictationSession::shared();
    connect(&session, &DictationSession::phaseChanged, this, &AppDelegate::handleStateTransition, Qt::QueuedConnection);
    handleStateTransition(session.phase());
    // The paste target is taken at the press itself, not a turn later.
    connect(&session, &DictationSession::phaseChanged, this, &AppDelegate::rememberPasteTarget, Qt::DirectConnection);

    // The five application notifications, delivered on the main thread.
    NotificationCenter& center = NotificationCenter::shared();
    connectDictation(*m_pipeline, m_keyMonitor, center);
    center.addObserver(Notifications::cancelPipeline, m_chordPopupController,
                       [this](const QVariantMap&) { m_chordPopupController->dismissIfVisible(); });
    center.addObserver(Notifications::openSettings, this, [this](const QVariantMap& info) {
        handleOpenSettings(SettingsView::tabTitled(info.value(Notifications::tabKey).toString()));
    });
    center.addObserver(Notifications::chordTriggered, m_chordRunner,
                       [this](const QVariantMap& info) { m_chordRunner->handleChordAction(info); });

    // Long-press threshold, milliseconds to seconds.
    UserPreferences& prefs = UserPreferences::shared();
    connect(&prefs, &UserPreferences::longPressThresholdMsChanged, this,
            [this] { m_keyMonitor.setLongPressThreshold(UserPreferences::shared().longPressThresholdMs() / 1000.0); });
    // Chord switch, bindings and terminal windows (Shortcuts tab).
    for (auto signal : {&UserPreferences::chordsEnabledChanged, &UserPreferences::chordShortcutsChanged,
                        &UserPreferences::terminalWindowClassesChanged})
        connect(&prefs, signal, this, &AppDelegate::applyChordPreferences);
    connect(&prefs, &UserPreferences::audioInputDeviceChanged, this,
            [] { AudioCaptureManager::shared().setInputDeviceId(UserPreferences::shared().audioInputDevice().toUtf8()); });

    // Signed in: make sure the custom formats store exists.
    AuthService& auth = AuthService::shared();
    auto onSignedIn = [] {
        if (AuthService::shared().isSignedIn() && AuthService::shared().currentUser())
            SyncService::shared();
    };
    connect(&auth, &AuthService::isSignedInChanged, this, onSignedIn);
    onSignedIn();

    // Finishing onboarding loads the model it chose.
    connect(m_onboardingController, &OnboardingWindowController::onboardingCompleted, this, [this] {
        if (!WhisperKitService::shared().isModelLoaded())
            loadModelAtLaunch();
    });
}

void AppDelegate::handleStateTransition(AppState state)
{
    m_statusItem->updateMenuBarIcon(state);
    if (m_overlayController)
        m_overlayController->handleStateTransition(state);
}

void AppDelegate::handleOpenSettings(std::optional<SettingsView::Tab> tab)
{
    if (m_statusItem)
        m_statusItem->closePopover();
    if (!m_settingsController) {
        m_settingsController = new SettingsWindowController(this);
        // What the Shortcuts tab needs to know of this desktop.
        m_settingsController->services = [chordsWork = m_platform.setup.chordsWork, keyText = m_platform.keyText] {
            SettingsServices services = SettingsServices::shared();
            services.chordsWork = chordsWork;
            services.keyText = keyText;
            return services;
        };
    }
    m_settingsController->openSettings(tab);
}

void AppDelegate::loadModelAtLaunch()
{
    WhisperKitService& speech = WhisperKitService::shared();
    if (speech.isModelLoaded())
        return;
    // A failure shows in the popover's status (no "Ready" without a model)
    // and in the Models tab; dictations say that no model is loaded.
    const ModelSize size = UserPreferences::shared().activeModelSize();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, size] {
        watcher->deleteLater();
        if (WhisperKitService::shared().isModelLoaded()) {
            console::line(QStringLiteral("[Wendra] Speech model loaded: ") + ModelSizes::modelIdentifier(size));
            announceReadiness();
        } else if (const QString error = WhisperKitService::shared().lastLoadError(); !error.isEmpty()) {
            console::line(QStringLiteral("[Wendra] Speech model not loaded: ") + error);
        }
    });
    watcher->setFuture(speech.loadModel(size));
}

void AppDelegate::announceReadiness()
{
    if (!m_readyAnnounced && m_keyMonitor.isEnabled() && WhisperKitService::shared().isModelLoaded()) {
        m_readyAnnounced = true;
        // The backend knows best once it has settled (the desktop's hold key,
        // or the route's own way when the desktop gave none).
        const QString howTo = m_keyMonitor.backend().howToDictate();
        console::line(QStringLiteral("[Wendra] Ready: ") + (howTo.isEmpty() ? m_platform.howToDictate : howTo));
    }
}

void AppDelegate::reportOutcome(const DictationPipeline::Outcome& outcome)
{
    // The pipeline wrote its console line already (a failed formatting).
    if (!outcome.notice.isEmpty())
        usernotice::show(outcome.notice);
    // Counts only: what was said stays out of the console.
    switch (outcome.kind) {
    case DictationPipeline::Outcome::Kind::inserted:
        // Left on the clipboard (the console and the screen said why): not
        // called inserted.
        console::line(QStringLiteral("[Wendra] Dictation %1: %2 characters, format \"%3\", %4 in history")
                        .arg(m_leftOnClipboard ? QStringLiteral("left on the clipboard") : QStringLiteral("inserted"))
                        .arg(outcome.text.size())
                        .arg(outcome.formatName)
                        .arg(TranscriptionHistoryManager::shared().records().size()));
        break;
    case DictationPipeline::Outcome::Kind::empty: usernotice::say(QStringLiteral("Dictation ended without text")); break;
    case DictationPipeline::Outcome::Kind::cancelled: console::line(QStringLiteral("[Wendra] Dictation cancelled")); break;
    case DictationPipeline::Outcome::Kind::failed: break;  // the pipeline has said why
    }
}

void AppDelegate::rememberPasteTarget(AppState state)
{
    // A dictation starts when the key goes down (pending), or at once from
    // the control path's toggle (recording).
    if (m_lastState == AppState::idle && (state == AppState::pending || state == AppState::recording))
        m_pasteTarget = m_focusedWindow ? m_focusedWindow->current() : std::nullopt;
    m_lastState = state;
}

void AppDelegate::inject(const QString& text)
{
    m_leftOnClipboard = false;
    // The onboarding's test step shows the dictation in its own box (it
    // reads it from the history): the user's clipboard is left as it was.
    if (m_onboardingController && m_onboardingController->window() && m_onboardingController->model() &&
        m_onboardingController->window()->isActiveWindow() && m_onboardingController->model()->currentStep() == 4)
        return;
    // Only into the window the dictation started in: switched away (to a
    // chat, a terminal), the text waits on the clipboard. Wendra's own
    // windows are TextInjector's business.
    if (m_focusedWindow && UserPreferences::shared().pasteOnlyWhereStarted() && !QGuiApplication::focusWindow() &&
        !FocusedWindow::mayPaste(m_pasteTarget, m_focusedWindow->current())) {
        m_injector.leaveOnClipboard(
            text, QStringLiteral("the keyboard is no longer in the window where the dictation started."));
        m_leftOnClipboard = true;
        return;
    }
    m_leftOnClipboard = !m_injector.injectViaPasteboard(text);
}

void AppDelegate::applyChordPreferences()
{
    m_keyMonitor.chordDetector().applyPreferences(UserPreferences::shared());
}
