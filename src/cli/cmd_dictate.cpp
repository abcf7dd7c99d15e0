// wendra-cli dictate FILE [--format NAME] [--model PATH | --size small|medium [--download]] [--language CODE]
// Runs a recording through the dictation pipeline's own steps (the whole
// file transcribed, then clean-up, dictionary and formatting) and prints what
// would be pasted.
#include "app/DictationPipeline.h"
#include "app/services/ServiceHooks.h"
#include "cli/CliCommand.h"
#include "cli/SpeechService.h"
#include "output/SyncService.h"
#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperKitService.h"

namespace {

// Appended after each option error, so the user sees the full syntax together with the reason.
const QString usageText = QStringLiteral(
    "usage: wendra-cli dictate FILE [--format NAME] [--model PATH | --size small|medium [--download]] [--language CODE]");

int runDictate(const QStringList& args)
{
    QString file, modelPath, formatName;
    std::optional<QString> language;
    std::optional<ModelSize> size;
    bool download = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Consumes the next argument only when one exists and is non-empty, so "--format ''" and a
        // trailing "--format" both count as a missing value.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return std::nullopt;
            return args[++i];
        };
        std::optional<QString> v;
        // The four value-taking options share this one missing-value check before each branch
        // stores its value; --download takes none.
        if (a == QLatin1String("--format") || a == QLatin1String("--model") || a == QLatin1String("--size") ||
            a == QLatin1String("--language")) {
            v = value();
            if (!v)
                return cli::fail(QStringLiteral("%1 needs a value\n%2").arg(a, usageText), 2);
        }
        if (a == QLatin1String("--format")) {
            formatName = *v;
        } else if (a == QLatin1String("--model")) {
            modelPath = *v;
        } else if (a == QLatin1String("--size")) {
            // An unrecognised size comes back empty and is rejected here, before any model is
            // looked up.
            size = ModelSizes::fromRawValue(*v);
            if (!size)
                return cli::fail(QStringLiteral("--size must be small or medium"), 2);
        } else if (a == QLatin1String("--language")) {
            language = *v;
        } else if (a == QLatin1String("--download")) {
            download = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return cli::fail(QStringLiteral("unknown option '%1'\n%2").arg(a, usageText), 2);
        } else if (file.isEmpty()) {
            file = a;
        } else {
            return cli::fail(QStringLiteral("unexpected argument '%1'\n%2").arg(a, usageText), 2);
        }
    }
    if (file.isEmpty())
        return cli::fail(usageText, 2);
    // Checked after the loop, so the order of the two options on the command line does not matter.
    if (!modelPath.isEmpty() && size)
        return cli::fail(QStringLiteral("give either --model or --size, not both"), 2);

    DictationHooks hooks = ServiceHooks::dictation();
    DictationChoices choices;
    // An explicit --language overrides the dictation language from the hooks; languageRule turns
    // either code into the optional the choices hold.
    choices.language = DictationPipeline::languageRule(language.value_or(hooks.selectedLanguage()));
    choices.outputLanguage = DictationPipeline::languageRule(hooks.outputLanguage());
    choices.applyDictionary = hooks.dictionaryEnabled();
    if (formatName.isEmpty()) {
        choices.formatTemplate = DictationPipeline::chooseTemplate(hooks.selectedFormatId(), hooks.templates());
    } else {
        // Case-insensitive, and the first match wins; for example, "summary" selects a format
        // named "Summary".
        for (const FormatTemplate& t : hooks.templates())
            if (t.name.compare(formatName, Qt::CaseInsensitive) == 0) {
                choices.formatTemplate = t;
                break;
            }
        // No match lists every format name, so the user can retry with one that exists.
        if (!choices.formatTemplate) {
            QStringList names;
            for (const FormatTemplate& t : hooks.templates())
                names << t.name;
            return cli::fail(QStringLiteral("no format named '%1' (formats: %2)").arg(formatName, names.join(", ")), 2);
        }
    }

    // Standard output carries the text; console lines go to standard error.
    console::setTarget(console::Target::standardError);
    // Pipeline log lines get their own newline on standard error, so standard output holds only
    // the final text.
    hooks.log = [](const QString& line) { cli::writeErr(line + QLatin1Char('\n')); };
    try {
        // The audio is read before the model is opened, so an unreadable WAV fails before any
        // model load or download.
        const wavfile::Audio audio = wavfile::readAs16kMono(file);
        const auto service = cli::openSpeechService(modelPath, size, 0, download);
        if (!service)
            return 1;
        // The returned function refers to *service, which lives until the end of this try block
        // and so outlives computeFinalText.
        hooks.transcribe = ServiceHooks::transcribeWith(*service);
        // No previous text or extra context is passed, and state changes are ignored, because no
        // desktop is involved.
        const auto outcome = DictationPipeline::computeFinalText(hooks, audio.samples, {}, choices, {},
                                                                 [](AppState) {});
        // Only an inserted outcome prints text (exit 0); an empty one is exit 3 through
        // noSpeechHeard; every other kind is exit 1.
        switch (outcome.kind) {
        case DictationPipeline::Outcome::Kind::inserted:
            cli::writeOut(outcome.text + QLatin1Char('\n'));
            return 0;
        case DictationPipeline::Outcome::Kind::empty:
            return cli::noSpeechHeard(file);  // nothing would be pasted
        default:
            return 1;  // the pipeline already said why
        }
    } catch (const SpeechError& e) {
        return cli::fail(e.message());
    }
}

const CliRegistration reg{{
    QStringLiteral("dictate"),
    QStringLiteral("dictate FILE [--format NAME] [--model PATH | --size small|medium [--download]] [--language CODE]"),
    QStringLiteral("Runs a WAV recording through the dictation pipeline and prints what would be pasted (exit 3: "
                   "no speech heard)."),
    runDictate,
}};

}  // namespace
