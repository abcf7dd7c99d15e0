// wendra-cli transcribe FILE [--model PATH | --size small|medium [--download]] [--language CODE] [--threads N]
// Reads a WAV file (any rate, any channel count), resamples it to 16 kHz mono
// and prints what the speech engine hears, cleaned up as a dictation is.
#include "cli/CliCommand.h"
#include "cli/SpeechService.h"
#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperKitService.h"

namespace {

const QString usageText = QStringLiteral(
    "usage: wendra-cli transcribe FILE [--model PATH | --size small|medium [--download]] [--language CODE] [--threads N]");

int runTranscribe(const QStringList& args)
{
    // language stays empty unless --language is given, and is passed to transcribe as it is.
    QString file, modelPath, language;
    int threads = 0;
    bool download = false;
    std::optional<ModelSize> size;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Consumes the next argument only when one exists and is non-empty; the option name passed
        // in plays no part in the result.
        auto value = [&](const char* what) -> std::optional<QString> {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return std::nullopt;
            Q_UNUSED(what);
            return args[++i];
        };
        if (a == QLatin1String("--model")) {
            const auto v = value("--model");
            if (!v)
                return cli::fail(QStringLiteral("--model needs a model file"), 2);
            modelPath = *v;
        } else if (a == QLatin1String("--size")) {
            const auto v = value("--size");
            // A missing value and an unknown size name both end in the same message.
            size = v ? ModelSizes::fromRawValue(*v) : std::nullopt;
            if (!size)
                return cli::fail(QStringLiteral("--size must be small or medium"), 2);
        } else if (a == QLatin1String("--language")) {
            const auto v = value("--language");
            if (!v)
                return cli::fail(QStringLiteral("--language needs a language code, e.g. --language de"), 2);
            language = *v;
        } else if (a == QLatin1String("--threads")) {
            const auto v = value("--threads");
            // toInt yields 0 for text that is not a number, so "abc", "0" and "-2" are all
            // rejected. Leaving the option out keeps 0, which means every core.
            threads = v ? v->toInt() : 0;
            if (threads <= 0)
                return cli::fail(QStringLiteral("--threads needs a positive number"), 2);
        } else if (a == QLatin1String("--download")) {
            download = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return cli::fail(QStringLiteral("unknown option '%1'\n%2").arg(a, usageText), 2);
        } else if (file.isEmpty()) {
            // The first bare argument is the WAV file; any further one is an error.
            file = a;
        } else {
            return cli::fail(QStringLiteral("unexpected argument '%1'\n%2").arg(a, usageText), 2);
        }
    }
    if (file.isEmpty())
        return cli::fail(usageText, 2);
    // Checked after parsing, so the order of --model and --size does not matter.
    if (!modelPath.isEmpty() && size)
        return cli::fail(QStringLiteral("give either --model or --size, not both"), 2);

    // Standard output carries the text; everything else goes to standard error.
    console::setTarget(console::Target::standardError);
    try {
        // The WAV is read and resampled before the model opens, so a bad file fails without
        // loading or downloading a model.
        const wavfile::Audio audio = wavfile::readAs16kMono(file);
        const auto service = cli::openSpeechService(modelPath, size, threads, download);
        if (!service)
            return 1;
        // Calls the service directly, without the dictation pipeline's dictionary or formatting
        // steps.
        const QString text = service->transcribe(audio.samples, language);
        // Text that is empty or only whitespace counts as no speech: nothing goes to stdout, and
        // the exit code is 3.
        if (text.trimmed().isEmpty())
            return cli::noSpeechHeard(file);
        cli::writeOut(text + QLatin1Char('\n'));
        return 0;
    } catch (const SpeechError& e) {
        return cli::fail(e.message());
    }
}

const CliRegistration reg{{
    QStringLiteral("transcribe"),
    QStringLiteral("transcribe FILE [--model PATH | --size small|medium [--download]] [--language CODE] [--threads N]"),
    QStringLiteral("Transcribes a WAV file on this machine with the speech model and prints the text (exit 3: no "
                   "speech heard)."),
    runTranscribe,
}};

}  // namespace
