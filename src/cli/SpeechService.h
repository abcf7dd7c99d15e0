#pragma once

#include "settings/ModelSize.h"

#include <QString>
#include <memory>
#include <optional>

class WhisperKitService;

namespace cli {
// A private speech service for one command: the ggml file at `modelPath`,
// else the installed model of `size`, else of the preferred size. No
// prewarm (one transcription has nothing to warm up for). Throws SpeechError.
// `threads` 0 uses every core.
//
// A size that is not on this computer is downloaded only when `download` is
// set (the command's --download), after a line on standard error saying so;
// otherwise this says what to do and returns null.
std::unique_ptr<WhisperKitService> openSpeechService(const QString& modelPath, std::optional<ModelSize> size,
                                                     int threads = 0, bool download = false);

// What a transcript of a recording without speech says, for transcribe and
// dictate alike: nothing on standard output, this on standard error, exit 3.
int noSpeechHeard(const QString& file);
constexpr int noSpeechExitCode = 3;
}  // namespace cli
