/*
 * Reads the session's environment into SessionFacts and decides the route from those facts alone,
 * so tests can pass made-up facts. X11 is used whenever the session is not Wayland, or when
 * forced. A Wayland session is sorted by XDG_CURRENT_DESKTOP into KDE, GNOME or the wlroots route.
 * The none route always comes with a reason for the user.
 */
#include "platform/SessionRoute.h"

#include <QStringList>

SessionFacts SessionFacts::fromEnvironment()
{
    SessionFacts f;
    f.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    f.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    f.x11Display = qEnvironmentVariable("DISPLAY");
    f.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    f.swaySocket = qEnvironmentVariable("SWAYSOCK");
    // Any non-empty value forces X11, "0" included.
    f.forceX11 = !qEnvironmentVariableIsEmpty("WENDRA_FORCE_X11");
    return f;
}

RouteChoice chooseRoute(const SessionFacts& f)
{
    const QString type = f.sessionType.trimmed().toLower();
    // A Wayland session says so; a compositor started by hand (or nested)
    // may only set WAYLAND_DISPLAY.
    const bool wayland = type == QLatin1String("wayland") || (type.isEmpty() && !f.waylandDisplay.isEmpty());
    // Example: XDG_SESSION_TYPE=wayland, WENDRA_FORCE_X11=1 and DISPLAY=":0" give the x11 route
    // through Xwayland.
    if (!wayland || f.forceX11) {
        if (!f.x11Display.isEmpty())
            return {DesktopRoute::x11, {}};
        // Without Wayland and without DISPLAY, there is no desktop at all. The next return covers
        // a forced X11 that has no Xwayland.
        if (!wayland)
            return {DesktopRoute::none,
                    QStringLiteral("No desktop session: Wendra needs an X11 or Wayland desktop to work with.")};
        return {DesktopRoute::none,
                QStringLiteral("WENDRA_FORCE_X11 is set but there is no X11 display (Xwayland) in this session.")};
    }
    // Reached when the session type says wayland but WAYLAND_DISPLAY is empty.
    if (f.waylandDisplay.isEmpty())
        return {DesktopRoute::none,
                QStringLiteral("This is a Wayland session but WAYLAND_DISPLAY is not set, so Wendra cannot reach the "
                               "desktop. Start Wendra from within the session.")};
    QStringList desktops;
    // Entries are trimmed and lowercased, and empty ones are dropped: " KDE ::x" gives "kde" and
    // "x".
    for (const QString& d : f.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.trimmed().toLower();
    // KDE is tested over the whole list before GNOME, so "KDE:GNOME" gives kde.
    if (desktops.contains(QLatin1String("kde")))
        return {DesktopRoute::kde, {}};
    for (const QString& d : desktops)
        if (d == QLatin1String("gnome") || d.endsWith(QLatin1String("-gnome")) || d == QLatin1String("gnome-classic"))
            return {DesktopRoute::gnome, {}};
    // Everything else speaks the wlroots protocols or says which it lacks
    // (the route's readiness check names them).
    return {DesktopRoute::wlroots, {}};
}

QString routeName(DesktopRoute route)
{
    switch (route) {
    case DesktopRoute::x11: return QStringLiteral("X11");
    case DesktopRoute::wlroots: return QStringLiteral("wlroots");
    case DesktopRoute::kde: return QStringLiteral("KDE Plasma");
    case DesktopRoute::gnome: return QStringLiteral("GNOME");
    case DesktopRoute::none: return QStringLiteral("none");
    }
    // Reached only for a value outside the enum, and gives an empty name.
    return {};
}
