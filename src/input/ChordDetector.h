#pragma once

#include "app/AppState.h"
#include "input/InputBackend.h"
#include "input/Scheduler.h"
#include "settings/ChordShortcut.h"

#include <QObject>
#include <optional>

class NotificationCenter;

enum class ChordState { idle, waitingForKey, processing };

// Ctrl+C followed within chordTimeout by C, T, R, D or S names a chord action.
// The Ctrl+C itself reaches the application (the copy happens); the second
// key is consumed and "wendraChordTriggered" is posted with the action.
// Main thread only; owned by the key monitor, which consults it on every
// key-down before looking at the spacebar or Escape.
class ChordDetector : public QObject {
    Q_OBJECT
public:
    // Null arguments mean the shared event-loop scheduler and notification centre.
    explicit ChordDetector(Scheduler* scheduler = nullptr, NotificationCenter* center = nullptr,
                           QObject* parent = nullptr);

    // Returns true when the key-down must be dropped.
    bool handleKeyDown(InputKey key, Qt::KeyboardModifiers modifiers, AppState currentAppState);
    // Forgets any started chord and its timer.
    void cancelChord();

    ChordState chordState() const { return m_state; }
    double chordTimeout() const { return m_chordTimeout; }
    void setChordTimeout(double seconds) { m_chordTimeout = seconds; }

    // The second keys the detector recognises; the bindings in the
    // preferences are shown and edited but do not change detection.
    static std::optional<ChordAction> actionForKey(InputKey key);

signals:
    // The window in which a second key counts opened (true) or closed (false).
    void chordWindowChanged(bool open);

private:
    void setState(ChordState state);
    void startChordTimer();
    void cancelTimer();

    Scheduler& m_scheduler;
    NotificationCenter& m_center;
    ChordState m_state = ChordState::idle;
    Scheduler::TaskId m_chordTimer = 0;
    double m_chordTimeout = 0.5;
};
