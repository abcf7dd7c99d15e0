#pragma once

#include "platform/DesktopPlatform.h"

// GNOME on Wayland: from GNOME 48 the GlobalShortcuts portal gives a hold
// key (GlobalShortcutsHoldKey); on 43 to 47 no portal reports a key release,
// so dictation is a toggle bound as a GNOME custom shortcut (`wendra-cli ptt
// toggle`, added through gsettings with the user's consent); the clipboard through
// Xwayland's CLIPBOARD (Wendra's Qt runs on Xwayland here); Ctrl+V through
// the RemoteDesktop portal (a dialog at every login on these versions);
// the recording state as a notification.
DesktopPlatform makeGnomePlatform(const RouteChoice& choice);
