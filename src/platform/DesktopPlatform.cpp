/*
 * Builds the DesktopPlatform for a chosen route. The X11 branch fills input, key text, focus and
 * clipboard itself. The wlroots and GNOME routes take the whole platform their own builders
 * return. KDE starts from the wlroots result, then swaps in a portal paste keystroke and a
 * hold-key input backend. Every route, and the none route too, ends with the setup text from
 * desktopSetup.
 */
#include "platform/DesktopPlatform.h"

#include "input/InputBackend.h"
#include "output/ClipboardAccess.h"
#include "output/PasteKeystroke.h"
#include "platform/FloatingSurface.h"
#include "platform/wayland/common/GlobalShortcutsHoldKey.h"
#include "platform/wayland/common/WaylandClient.h"
#include "platform/wayland/common/RemoteDesktopPaste.h"
#include "platform/wayland/gnome/GnomeRoute.h"
#include "platform/wayland/wlroots/WlrootsRoute.h"
#include "output/FocusedWindow.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11FocusedWindow.h"
#include "platform/x11/X11InputBackend.h"
#include "platform/x11/X11KeyText.h"

#include <QGuiApplication>

// The special members are defaulted here, where the forward-declared types are complete, because a
// unique_ptr can only destroy or move-assign a complete type.
DesktopPlatform::DesktopPlatform() = default;
DesktopPlatform::DesktopPlatform(DesktopPlatform&&) noexcept = default;
DesktopPlatform& DesktopPlatform::operator=(DesktopPlatform&&) noexcept = default;
DesktopPlatform::~DesktopPlatform() = default;

DesktopPlatform makeDesktopPlatform(const RouteChoice& choice)
{
    DesktopPlatform platform;
    platform.choice = choice;
    switch (choice.route) {
    case DesktopRoute::x11:
        // The X11 route can be chosen on Wayland (WENDRA_FORCE_X11 with a DISPLAY), while Qt
        // itself runs on another platform. The X11 services are built only when Qt runs on xcb.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            platform.input = std::make_unique<X11InputBackend>();
            platform.keyText = x11BaseText;
            platform.focus = std::make_unique<X11FocusedWindow>(X11FocusedWindow::qtConnection());
            platform.clipboard = std::make_unique<X11Clipboard>();
        } else {
            // Only the input backend is set here, so clipboard, focus and key text stay empty. The
            // backend's problem names the Qt platform in use.
            platform.input = std::make_unique<NullInputBackend>(
                QStringLiteral("Wendra's windows are not on the X11 display (QT_QPA_PLATFORM is \"%1\"), so it "
                               "cannot watch the spacebar there.")
                    .arg(QGuiApplication::platformName()));
        }
        platform.howToDictate = QStringLiteral("hold the spacebar to dictate");
        break;
    case DesktopRoute::wlroots:
        platform = makeWlrootsPlatform(choice);
        break;
    case DesktopRoute::gnome:
        platform = makeGnomePlatform(choice);
        break;
    case DesktopRoute::kde:
        // KWin offers data-control and layer shell: the wlroots route's
        // pieces, keys from a Plasma custom shortcut; its paste keystroke
        // (the RemoteDesktop portal) replaces the virtual keyboard KWin lacks.
        platform = makeWlrootsPlatform(choice);
        // The RemoteDesktop paste is used only when the wlroots builder reported a paste problem
        // and also left a Wayland connection and a clipboard. Clearing the problem tells the text
        // injector that pasting works.
        if (!platform.pasteProblem.isEmpty() && platform.wayland && platform.clipboard) {
            auto paste = std::make_unique<RemoteDesktopPaste>();
            paste->start();
            platform.paste = std::move(paste);
            platform.pasteProblem.clear();
        }
        // The hold key from the GlobalShortcuts portal (Plasma 5.27 and
        // later); without it, a custom shortcut running `ptt toggle`.
        platform.howToDictate = QStringLiteral("press the shortcut that runs \"wendra-cli ptt toggle\" to start and stop");
        // GlobalShortcutsHoldKey takes ownership of the wlroots input backend and the toggle
        // wording. Without a Wayland connection the plain backend stays.
        if (platform.wayland)
            platform.input = std::make_unique<GlobalShortcutsHoldKey>(std::move(platform.input), platform.howToDictate);
        break;
    case DesktopRoute::none:
        // The reason chooseRoute gave becomes the input backend's problem, so the user sees why
        // nothing works.
        platform.input = std::make_unique<NullInputBackend>(choice.reason);
        platform.howToDictate = QStringLiteral("nothing can be dictated in this session");
        break;
    }
    // Set after the switch so that it overwrites whatever setup the route builders' returned
    // platforms carried.
    platform.setup = desktopSetup(choice.route);
    return platform;
}
