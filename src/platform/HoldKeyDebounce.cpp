/*
 * Turns Activated and Deactivated reports into single press and release changes. It keeps a held
 * flag, the press time and the time of the last Activated. A timer calls expire() to end holds
 * whose repeats stopped or that lasted too long. After such an end, repeats are ignored until a
 * Deactivated or a silent gap.
 */
#include "platform/HoldKeyDebounce.h"

HoldKeyDebounce::Change HoldKeyDebounce::activated(qint64 nowMs)
{
    if (m_held) {
        m_repeats = true;
        m_lastActivated = nowMs;
        return Change::none;
    }
    // For example, a hold that expired at 10000 with repeats still arriving at 10040 and 10080
    // starts nothing. Each repeat pushes the gap's start forward, so a press comes only after 1500
    // ms of silence.
    if (m_ignoringRepeats && nowMs - m_lastActivated < kRepeatSilenceMs) {
        m_lastActivated = nowMs;
        return Change::none;
    }
    m_ignoringRepeats = false;
    m_held = true;
    m_pressedAt = m_lastActivated = nowMs;
    return Change::pressed;
}

HoldKeyDebounce::Change HoldKeyDebounce::deactivated(qint64)
{
    m_ignoringRepeats = false;
    return reset();
}

HoldKeyDebounce::Change HoldKeyDebounce::expire(qint64 nowMs)
{
    if (!m_held || nowMs < nextCheckMs())
        return Change::none;
    m_ignoringRepeats = true;
    return reset();
}

HoldKeyDebounce::Change HoldKeyDebounce::reset()
{
    if (!m_held)
        return Change::none;
    m_held = false;
    return Change::released;
}

qint64 HoldKeyDebounce::nextCheckMs() const
{
    if (!m_held)
        return -1;
    const qint64 longest = m_pressedAt + kLongestHoldMs;
    // Example: pressed at 0, repeats seen, last Activated at 2000. The next check is min(3500,
    // 600000) = 3500. A desktop that never repeated is checked only at 600000.
    return m_repeats ? qMin(m_lastActivated + kRepeatSilenceMs, longest) : longest;
}
