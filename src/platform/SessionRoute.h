#pragma once

#include <QString>

// Which desktop route serves this session, chosen at run time from the
// session's environment. Pure logic (tests/platform/tst_SessionRoute).
enum class DesktopRoute {
    x11,      // X11 session: the spacebar, Ctrl+V and the clipboard through the X server
    wlroots,  // sway, Hyprland, river...: compositor bindings, data-control, virtual keyboard, layer shell
    kde,      // Plasma on Wayland: GlobalShortcuts and RemoteDesktop portals, data-control, layer shell
    gnome,    // GNOME on Wayland: a custom shortcut, Xwayland's clipboard, RemoteDesktop portal, notifications
    none,     // no desktop to work with
};

struct SessionFacts {
    QString sessionType;     // XDG_SESSION_TYPE
    QString waylandDisplay;  // WAYLAND_DISPLAY
    QString x11Display;      // DISPLAY
    QString currentDesktop;  // XDG_CURRENT_DESKTOP (a colon-separated list)
    QString swaySocket;      // SWAYSOCK
    bool forceX11 = false;   // WENDRA_FORCE_X11: use Xwayland's X11 route on Wayland

    static SessionFacts fromEnvironment();
};

struct RouteChoice {
    DesktopRoute route = DesktopRoute::none;
    // For `none`: why nothing works, in the user's words.
    QString reason;
};

RouteChoice chooseRoute(const SessionFacts& facts);

// "X11", "wlroots", "KDE Plasma", "GNOME", "none": for console lines.
QString routeName(DesktopRoute route);
