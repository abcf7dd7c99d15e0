#pragma once

#include <QtGlobal>

// Turns a desktop's reports of a held global shortcut into one press and one
// release. Pure logic (tests/wayland/tst_WaylandRoutes).
//
// The GlobalShortcuts portal reports a press as Activated and a release as
// Deactivated, but KDE repeats Activated while the key is held (every 40 ms
// or so after about 650 ms, all with timestamp 0), and a Deactivated can be
// lost (the session closed, the desktop restarted its shortcut service, a
// focus change in the middle of the hold). The rules:
// - the first Activated is the press; more while held change nothing;
// - Deactivated is the release, and is ignored when nothing is held;
// - once the desktop has been seen to repeat, a hold that has had no
//   Activated for `repeatSilenceMs` has been released (the key would still
//   be repeating if it were down);
// - a desktop that never repeats cannot be checked that way, and one may
//   repeat forever (KWin kept repeating the key of a keyboard that went away
//   while it was held): a hold ends by itself after `longestHoldMs`;
// - after a hold ended by itself, Activated that continue its repeats start
//   nothing; a Deactivated, or a gap of `repeatSilenceMs`, ends that.
class HoldKeyDebounce {
public:
    enum class Change { none, pressed, released };

    static constexpr qint64 kRepeatSilenceMs = 1500;
    static constexpr qint64 kLongestHoldMs = 10 * 60 * 1000;

    Change activated(qint64 nowMs);
    Change deactivated(qint64 nowMs);
    // Called by a timer while held (at nextCheckMs() at the latest).
    Change expire(qint64 nowMs);
    // The session went away: what is held is released.
    Change reset();

    bool isHeld() const { return m_held; }
    // When expire() may next end the hold; -1 when nothing is held.
    qint64 nextCheckMs() const;
    bool desktopRepeats() const { return m_repeats; }

private:
    bool m_held = false;
    bool m_repeats = false;
    bool m_ignoringRepeats = false;
    qint64 m_pressedAt = 0;
    qint64 m_lastActivated = 0;
};
