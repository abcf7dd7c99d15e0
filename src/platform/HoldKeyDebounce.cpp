#include "platform/HoldKeyDebounce.h"

HoldKeyDebounce::Change HoldKeyDebounce::activated(qint64 nowMs)
{
    if (m_held) {
        m_repeats = true;
        m_lastActivated = nowMs;
        return Change::none;
    }
    m_held = true;
    m_pressedAt = m_lastActivated = nowMs;
    return Change::pressed;
}

HoldKeyDebounce::Change HoldKeyDebounce::deactivated(qint64)
{
    return reset();
}

HoldKeyDebounce::Change HoldKeyDebounce::expire(qint64 nowMs)
{
    if (m_held && nowMs >= nextCheckMs())
        return reset();
    return Change::none;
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
    if (m_repeats)
        return m_lastActivated + kRepeatSilenceMs;
    return m_pressedAt + kLongestHoldMs;
}
