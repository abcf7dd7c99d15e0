#pragma once

#include "core/AppState.h"
#include "input/ChordDetector.h"
#include "input/InputBackend.h"
#include "input/Scheduler.h"

#include <QObject>
#include <functional>
#include <memory>

class DictationSession;
class NotificationCenter;

// Turns the spacebar into a push-to-talk key. A press held for
// longPressThreshold starts a recording ("wendraStartRecording") and its
// release stops it ("wendraStopRecording"); a shorter tap reaches the focused
// application as one ordinary space. Escape cancels whatever is under way
// ("wendraCancelPipeline") or closes the chord popup. Every key-down is first
// offered to the chord detector.
//
// The monitor moves the dictation session's phase from idle up to the
// release (the pipeline moves it on from there) and follows it back. It is
// a pure state machine over an InputBackend; the backend observes the keys
// and carries out the verdicts. Main thread only.
class GlobalKeyMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppState currentState READ currentState WRITE setCurrentState NOTIFY currentStateChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    // Over a borrowed backend (the application's comes from its desktop
    // platform, which outlives the monitor), scheduler (none: the event
    // loop), notification centre (none: the shared one) and session (none: a
    // session of its own).
    explicit GlobalKeyMonitor(InputBackend* backend, Scheduler* scheduler = nullptr,
                              NotificationCenter* center = nullptr, DictationSession* session = nullptr,
                              QObject* parent = nullptr);
    ~GlobalKeyMonitor() override;

    InputBackend& backend() const { return *m_backend; }

    // Starts observing keys. Does nothing once enabled; after a failure the
    // caller may call it again (the application retries every 2 s).
    void start();

    // The session's phase. Main thread only.
    AppState currentState() const;
    void setCurrentState(AppState state);

    // Becomes true once the backend observes and injects keys; never goes back.
    bool isEnabled() const { return m_isEnabled; }

    double longPressThreshold() const { return m_longPressThreshold; }
    void setLongPressThreshold(double seconds) { m_longPressThreshold = seconds; }

    ChordDetector& chordDetector() { return *m_chordDetector; }

    // Hooks installed by the application controller.
    std::function<bool()> isChordPopupVisible = [] { return false; };
    std::function<void()> dismissChordPopup = [] {};
    // While chordPopupTakesKeys() answers true (the popup shows a result),
    // C and R pressed alone go to chordPopupKeyPressed (Copy, Replace) and
    // never reach the focused application.
    std::function<bool()> chordPopupTakesKeys = [] { return false; };
    std::function<void(InputKey)> chordPopupKeyPressed = [](InputKey) {};
    // Called at once when Escape (or a Cancel call) cancels what is under
    // way, before the cancellation notification is posted: a result already
    // queued behind the key on a busy main thread must not paste after it.
    std::function<void()> cancelNow = [] {};

    // Escape is held back from applications while the pipeline is not idle or
    // the chord popup is visible, and the popup's keys while it takes them.
    // The controller calls this when the popup appears, changes or
    // disappears; state changes re-evaluate it by themselves.
    void updateEscapeGrab();

    // One observed key event; returns whether it reaches the application.
    // Called by the backend (public for tests).
    KeyVerdict handleKeyEvent(const KeyEvent& event);

    // Push-to-talk from outside the keyboard (the session-bus control path,
    // for desktops where the spacebar cannot be watched). Press and release
    // drive the spacebar's states and long-press threshold, but a press
    // released early types nothing: the key that caused it was never ours.
    // Toggle starts recording at once, or ends the recording under way.
    // Cancel is Escape's: it closes the chord popup, else cancels.
    enum class RemoteAction { press, release, toggle, cancel };
    void handleRemoteAction(RemoteAction action);

    // Ends the recording under way as the key's release would (a recording
    // that reached its length limit). The spacebar, if still held, stays
    // Wendra's until it is let go: its repeats and release are dropped.
    void endRecording();

signals:
    void currentStateChanged(AppState state);
    void isEnabledChanged(bool enabled);

private:
    void init();
    KeyVerdict handleSpaceDown(const KeyEvent& event);
    KeyVerdict handleSpaceUp();
    KeyVerdict handleEscape(const KeyEvent& event);
    void startLongPressTimer();
    void cancelLongPressTimer();
    void onBackendStatusChanged();
    void onPhaseChanged(AppState state);

    InputBackend* m_backend = nullptr;
    Scheduler& m_scheduler;
    NotificationCenter& m_center;

    std::unique_ptr<DictationSession> m_ownedSession;
    DictationSession* m_session = nullptr;
    bool m_isEnabled = false;
    bool m_escapeGrabbed = false;
    bool m_popupKeysGrabbed = false;
    ChordDetector* m_chordDetector = nullptr;
    Scheduler::TaskId m_longPressTimer = 0;
    double m_longPressThreshold = 0.5;
    // The pending press came from handleRemoteAction: typing does not end it.
    bool m_pendingIsRemote = false;
    // The recording was ended before the key was let go (endRecording).
    bool m_holdEndedEarly = false;
};
