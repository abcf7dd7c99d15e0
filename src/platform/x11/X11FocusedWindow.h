#pragma once

#include "output/FocusedWindow.h"

struct xcb_connection_t;

// The X11 window with the keyboard focus (GetInputFocus), as its top-level
// window: the child of the root that holds it (a window manager's frame
// where there is one), so a toolkit moving the focus between the inner
// windows of one application still counts as the same place. Asked on Qt's
// own connection to the display, on the main thread (two or three round
// trips, well under a millisecond on a local display).
class X11FocusedWindow : public FocusedWindow {
public:
    explicit X11FocusedWindow(xcb_connection_t* connection);
    std::optional<quint64> current() override;

    // Qt's connection to the display; nullptr when Qt is not on X11.
    static xcb_connection_t* qtConnection();

private:
    xcb_connection_t* m_connection;
};
