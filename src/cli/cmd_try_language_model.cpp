// wendra-cli try-language-model GGUF_FILE
// Loads a GGUF language model and generates a few tokens; exit 0 when that
// worked, 1 with the reason on standard error when it did not. The app runs
// the same in a child process before it first loads a file of the user's,
// so that a file which would crash the engine cannot take a dictation with it.
#include "cli/CliCommand.h"
#include "llm/LanguageModelTrial.h"

namespace {

const CliRegistration reg{{
    QString::fromLatin1(languagemodeltrial::cliCommand),
    QStringLiteral("try-language-model GGUF_FILE"),
    QStringLiteral("Loads a language model and generates a few tokens; exit 0 when it works."),
    [](const QStringList& args) { return languagemodeltrial::trialMain(args); },
}};

}  // namespace
