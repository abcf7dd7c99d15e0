// wendra-cli probe-model FILE [--threads N] [--time-encoder]
// Loads a ggml Whisper model and transcribes a second of synthetic audio;
// exit 0 when that worked. The app runs the same check in a child process
// before it adopts a quantized model, because some weight types crash the
// speech engine on some processors; --time-encoder then prints the
// encoder's best time, by which the app chooses between weights.
#include "cli/CliCommand.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/ModelProbe.h"

namespace {

const CliRegistration reg{{
    QStringLiteral("probe-model"),
    QStringLiteral("probe-model FILE [--threads N] [--time-encoder]"),
    QStringLiteral("Loads a model and transcribes a second of synthetic audio; exit 0 when it works."),
    [](const QStringList& args) {
        // The verdict is the exit code; standard output says what ran and
        // the encoder's time, console lines go to standard error.
        console::setTarget(console::Target::standardError);
        return ModelProbe::probeMain(args);
    },
}};

}  // namespace
