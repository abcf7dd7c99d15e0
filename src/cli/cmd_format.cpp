// wendra-cli format [--format NAME] [--model GGUF_FILE] [--language CODE]
// Formats the text on standard input with the chosen text-formatting provider
// (the app's settings) and prints the result. Failures are a message on
// standard error and a non-zero exit; nothing is printed in their place.
#include "app/DictationPipeline.h"
#include "app/services/ServiceHooks.h"
#include "cli/CliCommand.h"
#include "llm/LocalFormattingProvider.h"
#include "llm/TextFormatting.h"
#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"

namespace {

const QString usageText = QStringLiteral("usage: wendra-cli format [--format NAME] [--model GGUF_FILE] [--language CODE] < text");

// Printed to standard output with exit 0 on -h or --help; it documents the preference keys that
// choose the provider.
const QString helpText = QStringLiteral(
    "usage: wendra-cli format [--format NAME] [--model GGUF_FILE] [--language CODE] < text\n"
    "\n"
    "Formats the text on standard input as dictations are formatted and prints the result.\n"
    "\n"
    "  --format NAME       the format to apply (a built-in such as Clean or Summary, or one\n"
    "                      of yours); default: the format chosen in the app, else Clean\n"
    "  --model GGUF_FILE   format with this language model file on this computer, whatever\n"
    "                      the settings say\n"
    "  --language CODE     answer in this language (e.g. de); default: the output language\n"
    "                      of the settings; \"auto\" adds no language instruction\n"
    "\n"
    "Without --model the provider comes from the app's settings (Settings > Models > Text\n"
    "formatting), stored under these keys of the preferences:\n"
    "  formattingProvider    auto (default: the model on this computer once one is present,\n"
    "                        else the formatting service, else the OpenAI-compatible server),\n"
    "                        local, service or openai\n"
    "  localFormattingModel  the GGUF file of the model on this computer (empty: a downloaded\n"
    "                        recommended model)\n"
    "  formattingServiceUrl  base address of the formatting service (POST <address>/api/format)\n"
    "  openAIBaseUrl         base address of an OpenAI-compatible server, e.g.\n"
    "                        http://127.0.0.1:8080/v1 (POST <address>/chat/completions)\n"
    "  openAIModel           the model name sent to that server (empty: its default)\n"
    "The server's API key is kept in the desktop's secret store, never in the preferences.\n"
    "Addresses must be https, or http to this computer.\n"
    "\n"
    "Exit status: 0 with the formatted text on standard output; 1 when formatting failed or\n"
    "is not set up (the reason on standard error); 2 for a usage error.\n");

int runFormat(const QStringList& args)
{
    QString formatName, modelPath;
    std::optional<QString> language;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Help is handled as soon as the loop reaches it, so an invalid argument before it fails
        // first.
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            cli::writeOut(helpText);
            return 0;
        }
        // All three options need a non-empty next argument, which is consumed together with the
        // option.
        if (a == QLatin1String("--format") || a == QLatin1String("--model") || a == QLatin1String("--language")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return cli::fail(QStringLiteral("%1 needs a value\n%2").arg(a, usageText), 2);
            const QString v = args[++i];
            if (a == QLatin1String("--format"))
                formatName = v;
            else if (a == QLatin1String("--model"))
                modelPath = v;
            else
                language = v;
            continue;
        }
        // Any other argument, a bare one included, is a usage error, because the text comes only
        // from standard input.
        return cli::fail(QStringLiteral("unexpected argument '%1'\n%2").arg(a, usageText), 2);
    }

    const DictationHooks hooks = ServiceHooks::dictation();
    std::optional<FormatTemplate> chosen;
    // With no --format, the app's chosen format is used. If there is none, or it has an empty
    // system prompt, the built-in template at index 1 is used instead.
    if (formatName.isEmpty()) {
        chosen = DictationPipeline::chooseTemplate(hooks.selectedFormatId(), hooks.templates());
        if (!chosen || chosen->systemPrompt.isEmpty())
            chosen = FormatTemplate::builtinTemplates().at(1);  // Clean
    } else {
        // One pass collects every name for the error message and keeps the first case-insensitive
        // match.
        QStringList names;
        for (const FormatTemplate& t : hooks.templates()) {
            names << t.name;
            if (!chosen && t.name.compare(formatName, Qt::CaseInsensitive) == 0)
                chosen = t;
        }
        if (!chosen)
            return cli::fail(QStringLiteral("no format named '%1' (formats: %2)").arg(formatName, names.join(", ")), 2);
    }
    // Standard input is read only after the arguments and the format are settled, so a usage error
    // never waits on input.
    const std::optional<QString> text = cli::readStdinText();
    if (!text)
        return 1;
    // An explicit --language overrides the output language from the preferences; the help text
    // says "auto" adds no language instruction.
    const std::optional<QString> outputLanguage =
        DictationPipeline::languageRule(language.value_or(UserPreferences::shared().outputLanguage()));

    // Set before any provider runs, so its console lines land on standard error and not among the
    // formatted text.
    console::setTarget(console::Target::standardError);
    FormattingResult result;
    // --model bypasses the provider settings: a local provider is built whose model-path function
    // always returns this file.
    if (!modelPath.isEmpty()) {
        const LocalFormattingProvider provider([modelPath] { return modelPath; });
        result = provider.format(*text, *chosen, outputLanguage);
    } else {
        result = textformatting::format(*text, *chosen, outputLanguage);
    }
    // A failure prints only its description and exits 1; no partial text reaches standard output.
    if (!result.ok())
        return cli::fail(result.error.errorDescription());
    // One line break ends the text, whatever the input ended with (Raw
    // gives the input back as it came).
    QString out = *result.text;
    // Strips every trailing CR and LF; for example, "Hi\r\n\n" becomes "Hi" before the single
    // newline is added.
    while (out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char('\r')))
        out.chop(1);
    cli::writeOut(out + QLatin1Char('\n'));
    return 0;
}

const CliRegistration reg{{
    QStringLiteral("format"),
    QStringLiteral("format [--format NAME] [--model GGUF_FILE] [--language CODE]  < text"),
    QStringLiteral("Formats text from standard input with the chosen text-formatting provider (see format --help)."),
    runFormat,
}};

}  // namespace
