#pragma once

#include "platform/DesktopPlatform.h"

#include <QStringList>

// wlroots desktops (sway, Hyprland, river...): the hold key is a compositor
// binding calling `wendra-cli ptt press` and, on its release, `ptt release`;
// the clipboard through wlr-data-control; Ctrl+V through a virtual keyboard;
// the overlay as a layer-shell surface.
DesktopPlatform makeWlrootsPlatform(const RouteChoice& choice);

namespace wlroots {

// The lines to add to sway's configuration for `key` (sway's key names,
// e.g. "Super+space"): press starts, release stops, and a second key cancels.
QStringList swayBindings(const QString& key, const QString& cancelKey, const QString& cli = QStringLiteral("wendra-cli"));

// Whether sway's configuration (its text as sway's IPC gives it) binds
// `wendra-cli ptt press` and `ptt release`: the problem in the user's words,
// or empty. A configuration that includes other files is taken as fine (the
// binding may be in one of them).
QString swayBindingProblem(const QString& configText);
// The configuration text of the running sway ($SWAYSOCK), or a null string
// when there is no sway to ask.
QString runningSwayConfig(const QString& socketPath);

// What is missing for this route, in the user's words (empty: nothing).
QString missingProtocols(bool dataControl, bool virtualKeyboard);

}  // namespace wlroots
