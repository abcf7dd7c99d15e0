#pragma once

#include "core/AppState.h"
#include "app/DictationPipeline.h"
#include "ui/SettingsWindow.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

class ChordActionRunner;
struct DesktopPlatform;
class FocusedWindow;
class ChordPopupController;
class GlobalKeyMonitor;
class OnboardingWindowController;
class RecordingOverlayController;
class SettingsWindowController;
class StatusItem;
class TextInjector;
class QWidget;

// The application controller: starts everything at launch and connects the
// parts. There is no main window; the tray icon is the permanent presence.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The key monitor over the desktop's input backend, the desktop's
    // services and the injector built on them; all outlive the delegate.
    AppDelegate(GlobalKeyMonitor& keyMonitor, const DesktopPlatform& platform, TextInjector& injector,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    void handleStateTransition(AppState state);
    void handleOpenSettings(std::optional<SettingsView::Tab> tab = std::nullopt);


private:
    void startEventTapWithRetry();
    void applyChordPreferences();
    void onEventTapTick();
    void subscribe();
    void loadModelAtLaunch();
    void announceReadiness();
    void reportOutcome(const DictationPipeline::Outcome& outcome);
    void rememberPasteTarget(AppState state);
    void inject(const QString& text);

    GlobalKeyMonitor& m_keyMonitor;
    const DesktopPlatform& m_platform;
    TextInjector& m_injector;
    StatusItem* m_statusItem = nullptr;
    SettingsWindowController* m_settingsController = nullptr;
    RecordingOverlayController* m_overlayController = nullptr;
    ChordPopupController* m_chordPopupController = nullptr;
    OnboardingWindowController* m_onboardingController = nullptr;
    DictationPipeline* m_pipeline = nullptr;
    ChordActionRunner* m_chordRunner = nullptr;
    QTimer* m_eventTapRetryTimer = nullptr;
    // Which window has the keyboard (X11); none: this desktop cannot tell,
    // and a dictation is pasted wherever the focus is.
    FocusedWindow* m_focusedWindow;
    // The window that had the keyboard when the current dictation's key went down.
    std::optional<quint64> m_pasteTarget;
    AppState m_lastState = AppState::idle;
    // The last dictation was left on the clipboard instead of pasted.
    bool m_leftOnClipboard = false;
    bool m_retryAnnounced = false;
    bool m_readyAnnounced = false;
};
