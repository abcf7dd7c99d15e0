#pragma once

#include <QString>

// Sends the paste keystroke (Ctrl+V) to the focused application: the other
// half of the paste injection beside the clipboard. One per desktop route:
// the X11 input backend's XTest keys, a virtual keyboard on wlroots, the
// RemoteDesktop portal on KDE and GNOME. Main thread only.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    virtual void send() = 0;
    // Why the keystroke cannot be sent, in the user's words; empty when it can.
    virtual QString problem() const = 0;
};
