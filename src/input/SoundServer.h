#pragma once

#include <QByteArray>

namespace SoundServer {
// Name of the sound server's default source (what the desktop's sound
// settings call the microphone), asked of the PulseAudio-compatible server
// (PulseAudio or PipeWire). Empty when no server answers within the timeout.
// Blocks for one local round trip; call it off the main thread.
QByteArray defaultSourceName(int timeoutMs = 2000);
}  // namespace SoundServer
