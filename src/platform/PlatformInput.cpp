/*
 * Picks the input backend from the environment and installs it on the key monitor. TextInjector's
 * paste keystroke then goes through that backend.
 */
#include "platform/PlatformInput.h"

#include "input/GlobalKeyMonitor.h"
#include "output/TextInjector.h"
#include "platform/x11/X11InputBackend.h"

#include <QPointer>

namespace platform {

std::unique_ptr<InputBackend> createInputBackend()
{
    // A Wayland session is refused even when DISPLAY is set, since an X connection there would
    // reach only X applications.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return std::make_unique<NullInputBackend>(QStringLiteral("Wayland sessions are not supported yet"));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<NullInputBackend>(QStringLiteral("no X display (DISPLAY is not set)"));
    return std::make_unique<X11InputBackend>();
}

void installInputBackend(GlobalKeyMonitor& monitor)
{
    monitor.setBackend(createInputBackend());
    // The QPointer turns the paste keystroke into a no-op once the monitor's backend is destroyed
    // or replaced.
    QPointer<InputBackend> backend(&monitor.backend());
    TextInjector::setPasteKeystroke([backend] {
        if (backend)
            backend->postPaste();
    });
}

}  // namespace platform
