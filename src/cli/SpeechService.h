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
std::unique_ptr<WhisperKitService> openSpeechService(const QString& modelPath, std::optional<ModelSize> size,
                                                     int threads = 0);
}  // namespace cli
