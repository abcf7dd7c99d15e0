/*
 * Recognises Ctrl+C followed by a chord key as a two-step state machine. handleKeyDown first
 * finishes an open chord: it posts chordTriggered with the bound action and consumes the key, or
 * it cancels. It then decides whether the same key arms a new chord, which records the clipboard
 * change count and owner and starts a scheduler timer that returns the state to idle. setState
 * reports only entering or leaving waitingForKey, and the setters for enabling and bindings end
 * any open chord.
 */
#include "input/ChordDetector.h"

#include "core/NotificationCenter.h"
#include "settings/UserPreferences.h"

namespace {

// Shift is left out, so Shift+T still counts as a second key.
constexpr Qt::KeyboardModifiers kForeignModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

// Held as references, so a passed scheduler and centre must outlive the detector.
ChordDetector::ChordDetector(Scheduler* scheduler, NotificationCenter* center, QObject* parent)
    : QObject(parent),
      m_scheduler(scheduler ? *scheduler : Scheduler::eventLoop()),
      m_center(center ? *center : NotificationCenter::shared())
{
}

void ChordDetector::setChordsEnabled(bool enabled)
{
    m_enabled = enabled;
    cancelChord();
}

void ChordDetector::setShortcuts(const QList<ChordShortcut>& shortcuts)
{
    m_shortcuts = shortcuts;
    cancelChord();
}

void ChordDetector::setTerminalWindowClasses(const QStringList& classes)
{
    // No cancel here: terminal classes matter only when arming, not to an open chord.
    m_terminalClasses = classes;
}

void ChordDetector::applyPreferences(const UserPreferences& preferences)
{
    setChordsEnabled(preferences.chordsEnabled());
    setShortcuts(preferences.chordShortcuts());
    setTerminalWindowClasses(preferences.terminalWindowClasses());
}

std::optional<ChordAction> ChordDetector::actionForKey(const QString& character) const
{
    for (const ChordShortcut& s : m_shortcuts)
        if (s.isEnabled && s.matchesKey(character))
            return s.action;
    return std::nullopt;
}

QStringList ChordDetector::secondKeys() const
{
    QStringList keys;
    for (const ChordShortcut& s : m_shortcuts)
        if (s.isEnabled && !s.secondKey.isEmpty() && !keys.contains(s.secondKey, Qt::CaseInsensitive))
            keys << s.secondKey;
    return keys;
}

bool ChordDetector::isTerminal(const QStringList& classes) const
{
    for (const QString& c : classes)
        if (m_terminalClasses.contains(c, Qt::CaseInsensitive))
            return true;
    return false;
}

bool ChordDetector::arms(const KeyEvent& event) const
{
    if (!m_enabled || event.key != InputKey::c || !event.modifiers.testFlag(Qt::ControlModifier))
        return false;
    if (event.modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Shift lifts the terminal exclusion, so Ctrl+Shift+C arms in a terminal.
    if (!event.modifiers.testFlag(Qt::ShiftModifier) && isTerminal(event.focusWindowClasses))
        return false;
    // Nothing arms when no enabled binding has a second key.
    return !secondKeys().isEmpty();
}

bool ChordDetector::handleKeyDown(const KeyEvent& event, AppState currentAppState)
{
    // No chords while a dictation is pending, recording or being processed.
    if (currentAppState != AppState::idle) {
        cancelChord();
        return false;
    }
    if (m_state == ChordState::waitingForKey) {
        // Any Control, Alt or Super on the second key ends the chord: a second Ctrl+C cancels here
        // and then re-arms below.
        const std::optional<ChordAction> action =
            (event.modifiers & kForeignModifiers) ? std::nullopt : actionForKey(event.text);
        // Without a copy since the arming press there is nothing new to act
        // on, unless the window copied from owned the clipboard already: it
        // copies without the owner changing.
        if (!action || (event.clipboardChanges == m_clipboardAtArming && !m_armedByOwner)) {
            cancelChord();
            // A new Ctrl+C may start a chord of its own below.
        } else {
            cancelTimer();
            // Leaving waitingForKey emits chordWindowChanged(false) before the post; the later
            // move to idle emits nothing.
            setState(ChordState::processing);
            m_center.post(Notifications::chordTriggered, {{Notifications::actionKey, QVariant::fromValue(*action)}});
            setState(ChordState::idle);
            return true;
        }
    }
    // Also reached after a cancel above, so the key that ended one chord can start the next.
    if (m_state == ChordState::idle && arms(event)) {
        m_clipboardAtArming = event.clipboardChanges;
        m_armedByOwner = event.focusOwnsClipboard;
        setState(ChordState::waitingForKey);
        startChordTimer();
    }
    return false;
}

void ChordDetector::cancelChord()
{
    cancelTimer();
    setState(ChordState::idle);
}

void ChordDetector::setState(ChordState state)
{
    // Only crossings into or out of waitingForKey emit, so processing and idle look alike to
    // listeners.
    const bool wasOpen = m_state == ChordState::waitingForKey;
    m_state = state;
    const bool isOpen = m_state == ChordState::waitingForKey;
    if (wasOpen != isOpen)
        emit chordWindowChanged(isOpen);
}

void ChordDetector::startChordTimer()
{
    cancelTimer();
    m_chordTimer = m_scheduler.schedule(m_chordTimeout, this, [this] {
        // Cleared before setState so a later cancelTimer does not cancel a task that already ran.
        m_chordTimer = 0;
        setState(ChordState::idle);
    });
}

void ChordDetector::cancelTimer()
{
    if (m_chordTimer != 0) {
        m_scheduler.cancel(m_chordTimer);
        m_chordTimer = 0;
    }
}
