#include "input/ChordDetector.h"

#include "app/NotificationCenter.h"

ChordDetector::ChordDetector(Scheduler* scheduler, NotificationCenter* center, QObject* parent)
    : QObject(parent),
      m_scheduler(scheduler ? *scheduler : Scheduler::eventLoop()),
      m_center(center ? *center : NotificationCenter::shared())
{
}

std::optional<ChordAction> ChordDetector::actionForKey(InputKey key)
{
    switch (key) {
    case InputKey::c: return ChordAction::translate;
    case InputKey::t: return ChordAction::transcribe;
    case InputKey::r: return ChordAction::rewrite;
    case InputKey::d: return ChordAction::dictionary;
    case InputKey::s: return ChordAction::summarize;
    default: return std::nullopt;
    }
}

bool ChordDetector::handleKeyDown(InputKey key, Qt::KeyboardModifiers modifiers, AppState currentAppState)
{
    // No chords while a dictation is pending, recording or being processed.
    if (currentAppState != AppState::idle) {
        cancelChord();
        return false;
    }
    switch (m_state) {
    case ChordState::idle:
        // Ctrl+C, other modifiers allowed (Ctrl+Shift+C arms too).
        if (key == InputKey::c && modifiers.testFlag(Qt::ControlModifier)) {
            setState(ChordState::waitingForKey);
            startChordTimer();
        }
        return false;
    case ChordState::waitingForKey: {
        // The second key's modifiers are not looked at.
        const std::optional<ChordAction> action = actionForKey(key);
        if (!action) {
            cancelChord();
            return false;
        }
        cancelTimer();
        setState(ChordState::processing);
        m_center.post(Notifications::chordTriggered, {{Notifications::actionKey, QVariant::fromValue(*action)}});
        setState(ChordState::idle);
        return true;
    }
    case ChordState::processing:
        return false;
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
