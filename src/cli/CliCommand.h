#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// wendra-cli subcommands. Each lives in its own cmd_*.cpp and registers itself:
//
//     static const CliRegistration reg{{"clean", "clean < text", "…", runClean}};
//
// A command gets its arguments (after the subcommand name) and returns the
// process exit code; it writes to stdout/stderr itself.
struct CliCommand {
    QString name;
    QString usage;    // one line, e.g. "clean  < text"
    QString summary;  // one line
    std::function<int(const QStringList& args)> run;
};

struct CliRegistration {
    explicit CliRegistration(CliCommand command);
};

const QList<CliCommand>& cliCommands();

// Helpers shared by commands.
namespace cli {
QByteArray readAllStdin();
// Standard input as UTF-8 text (a leading byte order mark dropped); none, after
// "wendra-cli: standard input is not valid UTF-8 text" on stderr, when any
// byte sequence is not valid UTF-8. Commands that read text exit 1 then.
std::optional<QString> readStdinText();
void writeOut(const QString& text);   // UTF-8 to stdout, no newline added
void writeErr(const QString& text);   // UTF-8 to stderr, no newline added
// "wendra-cli: <message>\n" to stderr; returns 2 (usage) or the given code.
int fail(const QString& message, int code = 1);
}  // namespace cli
