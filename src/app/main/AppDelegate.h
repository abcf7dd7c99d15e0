#pragma once

#include "app/AppState.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class ChordActionRunner;
class ChordPopupController;
class DictationPipeline;
class GlobalKeyMonitor;
class OnboardingWindowController;
class RecordingOverlayController;
class StatusItem;
class QWidget;

// The application controller: starts everything at launch and connects the
// parts. There is no main window; the tray icon is the permanent presence.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    void handleStateTransition(AppState state);
    void handleOpenSettings();

    // Window hook for the settings window (built by the interface layer).
    std::function<QWidget*()> makeSettingsWindow;

private:
    void startEventTapWithRetry();
    void onEventTapTick();
    void subscribe();
    void loadModelAtLaunch();

    GlobalKeyMonitor& m_keyMonitor;
    StatusItem* m_statusItem = nullptr;
    QPointer<QWidget> m_settingsWindow;
    RecordingOverlayController* m_overlayController = nullptr;
    ChordPopupController* m_chordPopupController = nullptr;
    OnboardingWindowController* m_onboardingController = nullptr;
    DictationPipeline* m_pipeline = nullptr;
    ChordActionRunner* m_chordRunner = nullptr;
    QTimer* m_eventTapRetryTimer = nullptr;
    bool m_retryAnnounced = false;
};
