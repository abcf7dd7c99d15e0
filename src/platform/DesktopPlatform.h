#pragma once

#include "input/KeyText.h"
#include "platform/DesktopSetup.h"
#include "platform/SessionRoute.h"

#include <QString>
#include <memory>

class ClipboardAccess;
class FloatingSurface;
class FocusedWindow;
class InputBackend;
class PasteKeystroke;
class WaylandClient;

// The platform services of one desktop route, chosen at run time from the
// session (chooseRoute): the seams the rest of the application talks to.
// The application builds it once (app/main) and hands each part to what
// uses it, as constructor arguments: the input backend to the key monitor,
// the clipboard, keystroke and paste problem to the text injector, the
// overlay to the overlay's controller, the set-up text to the onboarding.
// An empty member means "Qt's own": the clipboard through QClipboard, the
// overlay as a Qt tool window; an empty paste keystroke means the input
// backend's postPaste() (XTest on X11). Backends: x11/, wayland/<route>/,
// and test/ (records what would be pasted and shown, for tests).
struct DesktopPlatform {
    RouteChoice choice;
    std::unique_ptr<InputBackend> input;
    std::unique_ptr<ClipboardAccess> clipboard;
    std::unique_ptr<PasteKeystroke> paste;
    std::unique_ptr<FloatingSurface> overlay;
    // Which window has the keyboard; empty where the desktop does not tell
    // (every Wayland route: see FocusedWindow).
    std::unique_ptr<FocusedWindow> focus;
    // Why this desktop lets no program type, when it does not (the text is
    // then left on the clipboard): the text injector's paste problem.
    QString pasteProblem;
    // How the user starts a dictation on this desktop, for the console and
    // the "Ready" line: "hold the spacebar", "hold the key bound to ...".
    QString howToDictate;
    // The text a key types at the keyboard's layout (the key capture
    // sheet); empty where the desktop does not tell.
    keytext::Provider keyText;
    // What the onboarding and the settings tell the user about this route.
    DesktopSetup setup;
    // Kept alive for the services above (Wayland routes).
    std::shared_ptr<WaylandClient> wayland;

    DesktopPlatform();
    DesktopPlatform(DesktopPlatform&&) noexcept;
    DesktopPlatform& operator=(DesktopPlatform&&) noexcept;
    ~DesktopPlatform();
};

// Builds the route's services; a route whose services are missing gets an
// input backend that says what is missing. Main thread, after QGuiApplication.
DesktopPlatform makeDesktopPlatform(const RouteChoice& choice);
