// wendra-cli clean: the transcript clean-up as a filter. Reads UTF-8 text on
// standard input and writes the cleaned text followed by one newline.
#include "cli/CliCommand.h"
#include "speech/text/SpacingCleanup.h"

namespace {

int runClean(const QStringList& args)
{
    if (!args.isEmpty())
        return cli::fail(QStringLiteral("clean takes no arguments (it reads standard input)"), 2);
    const std::optional<QString> text = cli::readStdinText();
    if (!text)
        return 1;
    cli::writeOut(cleanUpSpacing(*text) + QLatin1Char('\n'));
    return 0;
}

const CliRegistration reg{{
    QStringLiteral("clean"),
    QStringLiteral("clean  < text"),
    QStringLiteral("Repairs the spacing and run-together words of a raw transcript read from standard input."),
    runClean,
}};

}  // namespace
