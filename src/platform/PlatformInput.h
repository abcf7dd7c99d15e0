#pragma once

#include "input/InputBackend.h"

#include <memory>

class GlobalKeyMonitor;

namespace platform {
// The input backend for this session: X11 when an X display is reachable and
// the session is not a Wayland one (where an X connection would see only
// X applications), otherwise a NullInputBackend that says why.
std::unique_ptr<InputBackend> createInputBackend();

// Installs the session's backend on the monitor and sends TextInjector's
// paste keystroke through it. Call once at launch, before monitor.start().
void installInputBackend(GlobalKeyMonitor& monitor);
}  // namespace platform
