// wendra-cli correct [--language CODE] < text
// Applies the user's stored dictionary to standard input, as a dictation does.
#include "cli/CliCommand.h"
#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"

namespace {
int runCorrect(const QStringList& args)
{
    std::optional<QString> language;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--language")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return cli::fail(QStringLiteral("--language needs a language code, e.g. --language de"), 2);
            language = args[++i];
        } else if (a.startsWith(QLatin1String("--language="))) {
            language = a.mid(int(qstrlen("--language=")));
            if (language->isEmpty())
                return cli::fail(QStringLiteral("--language needs a language code, e.g. --language de"), 2);
        } else {
            return cli::fail(QStringLiteral("correct: unexpected argument '%1' (usage: wendra-cli correct "
                                            "[--language CODE] < text)")
                                 .arg(a),
                             2);
        }
    }
    // Standard output carries the text; service messages go to standard error.
    console::setTarget(console::Target::standardError);
    // Like a dictation: the dictation language unless one is given, and
    // "auto" means no language (only entries without one apply).
    QString code = language ? *language : UserPreferences::shared().selectedLanguage();
    if (code == QLatin1String("auto"))
        code.clear();
    const std::optional<QString> text = cli::readStdinText();
    if (!text)
        return 1;
    cli::writeOut(DictionaryService::shared().applyCorrections(*text, code));
    return 0;
}

const CliRegistration reg{{QStringLiteral("correct"), QStringLiteral("correct [--language CODE] < text"),
                           QStringLiteral("Apply the custom dictionary to standard input (language: the dictation "
                                          "language unless given; \"auto\" = none)."),
                           runCorrect}};
}  // namespace
