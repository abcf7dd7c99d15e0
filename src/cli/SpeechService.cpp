#include "cli/SpeechService.h"

#include "settings/UserPreferences.h"
#include "speech/engine/WhisperKitService.h"

namespace cli {

std::unique_ptr<WhisperKitService> openSpeechService(const QString& modelPath, std::optional<ModelSize> size, int threads)
{
    WhisperKitService::Config config = WhisperKitService::defaultConfig();
    config.prewarm = false;
    config.threads = threads;
    auto service = std::make_unique<WhisperKitService>(config);
    if (!modelPath.isEmpty())
        service->loadModelFileBlocking(modelPath);
    else
        service->loadModelBlocking(size.value_or(UserPreferences::shared().activeModelSize()));
    return service;
}

}  // namespace cli
