// wendra-cli probe-model FILE [--threads N]
// Loads a ggml Whisper model and transcribes a second of synthetic audio;
// exit 0 when that worked. The app runs the same check in a child process
// before it adopts a quantized model, because some weight types crash the
// speech engine on some processors.
#include "cli/CliCommand.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/ModelProbe.h"

namespace {

const CliRegistration reg{{
    QStringLiteral("probe-model"),
    QStringLiteral("probe-model FILE [--threads N]"),
    QStringLiteral("Loads a model and transcribes a second of synthetic audio; exit 0 when it works."),
    [](const QStringList& args) {
        // Standard output stays empty: the verdict is the exit code.
        console::setTarget(console::Target::standardError);
        return ModelProbe::probeMain(args);
    },
}};

}  // namespace
