#pragma once

#include "core/AppState.h"
#include "input/InputBackend.h"
#include "input/Scheduler.h"
#include "settings/ChordShortcut.h"

#include <QObject>
#include <QStringList>
#include <optional>

class NotificationCenter;
class UserPreferences;

enum class ChordState { idle, waitingForKey, processing };

// Ctrl+C followed within chordTimeout by an enabled chord's second key (C, T,
// R, D, S unless the user remapped them) names a chord action. The Ctrl+C
// itself reaches the application (the copy happens); the second key is
// consumed and "wendraChordTriggered" is posted with the action.
//
// What counts:
// - Arming: C with Control, optionally Shift, never Alt or Super. In a
//   terminal window (its class is one of terminalWindowClasses) plain Ctrl+C
//   interrupts a program, so only Ctrl+Shift+C arms there.
// - Second key: alone or with Shift; with Control, Alt or Super it is an
//   ordinary shortcut (Ctrl+C twice is two copies) and ends the chord.
// - The clipboard must have changed owner between the arming press and the
//   second key (the copy really happened); otherwise the key is typed, so
//   nothing stale is ever handed to an action.
// - With chords switched off, or a binding disabled, its keys are typed.
//
// Main thread only; owned by the key monitor, which consults it on every
// key-down before looking at the spacebar or Escape.
class ChordDetector : public QObject {
    Q_OBJECT
public:
    // Null arguments mean the shared event-loop scheduler and notification centre.
    explicit ChordDetector(Scheduler* scheduler = nullptr, NotificationCenter* center = nullptr,
                           QObject* parent = nullptr);

    // Returns true when the key-down must be dropped.
    bool handleKeyDown(const KeyEvent& event, AppState currentAppState);
    // Forgets any started chord and its timer.
    void cancelChord();

    ChordState chordState() const { return m_state; }
    double chordTimeout() const { return m_chordTimeout; }
    void setChordTimeout(double seconds) { m_chordTimeout = seconds; }

    // The user's settings (Shortcuts tab). Changing them ends a started chord.
    bool chordsEnabled() const { return m_enabled; }
    void setChordsEnabled(bool enabled);
    QList<ChordShortcut> shortcuts() const { return m_shortcuts; }
    void setShortcuts(const QList<ChordShortcut>& shortcuts);
    QStringList terminalWindowClasses() const { return m_terminalClasses; }
    void setTerminalWindowClasses(const QStringList& classes);
    // All three from the preferences (the application calls it at launch and
    // whenever one of them changes).
    void applyPreferences(const UserPreferences& preferences);

    // The action an enabled binding gives the key typing `character`; the
    // first binding wins when two share a key.
    std::optional<ChordAction> actionForKey(const QString& character) const;
    // The second keys of the enabled bindings (for the backend's grabs).
    QStringList secondKeys() const;

signals:
    // The window in which a second key counts opened (true) or closed (false).
    void chordWindowChanged(bool open);

private:
    bool arms(const KeyEvent& event) const;
    bool isTerminal(const QStringList& classes) const;
    void setState(ChordState state);
    void startChordTimer();
    void cancelTimer();

    Scheduler& m_scheduler;
    NotificationCenter& m_center;
    ChordState m_state = ChordState::idle;
    Scheduler::TaskId m_chordTimer = 0;
    double m_chordTimeout = 0.5;
    bool m_enabled = true;
    QList<ChordShortcut> m_shortcuts = ChordShortcut::defaults();
    QStringList m_terminalClasses = ChordActions::defaultTerminalWindowClasses();
    quint64 m_clipboardAtArming = 0;
    bool m_armedByOwner = false;  // the focused program owned the clipboard at the Ctrl+C
};
