/*
 * Opens a private speech service for one command and shares the no-speech exit between transcribe
 * and dictate. The service starts from the default config with prewarm off and the caller's thread
 * count. An explicit model file is loaded as given. Otherwise the model of the given size, or of
 * the preferred size, is loaded. A model of that size that is missing either stops with advice and
 * a null result, or is announced on standard error before the load.
 */
#include "cli/SpeechService.h"

#include "cli/CliCommand.h"
#include "settings/UserPreferences.h"
#include "speech/engine/WhisperKitService.h"

#include <QFileInfo>

namespace cli {

std::unique_ptr<WhisperKitService> openSpeechService(const QString& modelPath, std::optional<ModelSize> size, int threads,
                                                     bool download)
{
    WhisperKitService::Config config = WhisperKitService::defaultConfig();
    config.prewarm = false;
    config.threads = threads;
    auto service = std::make_unique<WhisperKitService>(config);
    // A model path wins outright, so the size, the preferences and the download check are never
    // consulted.
    if (!modelPath.isEmpty()) {
        service->loadModelFileBlocking(modelPath);
        return service;
    }
    const ModelSize chosen = size.value_or(UserPreferences::shared().activeModelSize());
    // Only a missing model file makes --download matter; for example, medium with no file and no
    // flag fails with "about 1.5 GB" in the message.
    if (!QFileInfo(service->modelFile(chosen)).isFile()) {
        const QString name = ModelSizes::rawValue(chosen);
        const QString bytes = chosen == ModelSize::medium ? QStringLiteral("about 1.5 GB") : QStringLiteral("about 500 MB");
        if (!download) {
            fail(QStringLiteral("the %1 speech model is not on this computer: add --download to download it (%2), "
                                "or give a model file with --model")
                     .arg(name, bytes));
            // fail has already printed the reason; its code is dropped, and callers turn the null
            // into exit 1.
            return nullptr;
        }
        writeErr(QStringLiteral("wendra-cli: downloading the %1 speech model (%2)\u2026\n").arg(name, bytes));
    }
    service->loadModelBlocking(chosen);
    return service;
}

int noSpeechHeard(const QString& file)
{
    return fail(QStringLiteral("no speech was heard in %1").arg(file), noSpeechExitCode);
}

}  // namespace cli
