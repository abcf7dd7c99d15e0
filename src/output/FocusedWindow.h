#pragma once

#include <QtGlobal>
#include <optional>

// Which window a paste would reach now, as far as the desktop tells: a
// dictation remembers it when the key goes down and pastes only while it
// still has the keyboard (a dictation meant for an editor must not land in
// a chat or a terminal the user switched to meanwhile). One per desktop
// route; main thread only.
//
// What each route can know: X11 asks the server for the window with the
// input focus (its top-level window). Wayland gives an ordinary client no
// way to learn which window has the keyboard (wlroots would need the
// foreign-toplevel protocol, GNOME has no public interface for it, KWin only
// through its scripting): there the routes install none, and a paste goes
// wherever the focus is when the text is ready.
class FocusedWindow {
public:
    virtual ~FocusedWindow() = default;
    // The focused top-level window (0: none has the focus); none when the
    // desktop does not say (focus follows the pointer, an error).
    virtual std::optional<quint64> current() = 0;

    // Whether a text dictated while `atStart` had the focus may be pasted
    // where `now` has it: only into the same window, unless either cannot
    // be told (the desktop then decides, as it always did).
    static bool mayPaste(const std::optional<quint64>& atStart, const std::optional<quint64>& now)
    {
        return !atStart || !now || *atStart == *now;
    }
};
