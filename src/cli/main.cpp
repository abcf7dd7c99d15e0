/*
 * Entry point of wendra-cli. A requested model probe or language-model trial takes over the
 * process first. Otherwise it builds a Qt core application, strips --verbose and sends the first
 * remaining argument to help, --version or a registered command. Commands register through
 * CliRegistration objects built during static initialisation, which append to a function-local
 * registry before main reads it. The cli helpers read standard input whole, write UTF-8 to stdout
 * or stderr, and fail() prefixes the program name and hands back the exit code.
 */
#include "cli/CliCommand.h"
#include "speech/engine/CpuBackend.h"
#include "llm/LanguageModelTrial.h"
#include "speech/engine/ModelProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <cstdio>

namespace {
// A function-local static, so registrations from other translation units, which run during static
// initialisation in unspecified order, always find the list already constructed.
QList<CliCommand>& registry()
{
    static QList<CliCommand> commands;
    return commands;
}

int usage(FILE* to)
{
    QByteArray text = "usage: wendra-cli [--verbose] <command> [options]\n       wendra-cli --version\n\n"
                      "--verbose also names the processor code the speech engine runs with.\n\ncommands:\n";
    for (const CliCommand& c : cliCommands())
        text += "  " + c.usage.toUtf8() + "\n      " + c.summary.toUtf8() + "\n";
    std::fwrite(text.constData(), 1, size_t(text.size()), to);
    // Help that was asked for goes to stdout and exits 0; usage printed after a mistake goes to
    // stderr and exits 2.
    return to == stdout ? 0 : 2;
}

// Two lines: the version, then the speech engine and the CPU code it runs
// (which variant was chosen, or forced, and its instruction-set extensions).
int version()
{
    const cpubackend::Info& cpu = cpubackend::load();
    cli::writeOut(QStringLiteral("wendra-cli " WENDRA_VERSION "\nspeech engine: ") + cpubackend::engineVersion() +
                  QStringLiteral(", CPU: ") + cpubackend::describe(cpu) + QLatin1Char('\n'));
    // Both lines are printed even when no CPU variant could be loaded; only the exit code, 1,
    // tells that case apart.
    return cpu.available ? 0 : 1;
}
}  // namespace

CliRegistration::CliRegistration(CliCommand command)
{
    registry().append(std::move(command));
}

const QList<CliCommand>& cliCommands()
{
    return registry();
}

namespace cli {
QByteArray readAllStdin()
{
    QFile in;
    // When stdin cannot be opened the result is empty, the same as empty input.
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

std::optional<QString> readStdinText()
{
    const QByteArray bytes = readAllStdin();
    // Stateless: nothing from this buffer is kept for a later call, so a truncated multi-byte
    // sequence at the end shows up in hasError.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) {
        fail(QStringLiteral("standard input is not valid UTF-8 text"));
        return std::nullopt;
    }
    return text;
}

void writeOut(const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    // stdout is flushed on every write so output reaches a pipe at once; writeErr does not flush
    // because stderr is unbuffered by default.
    std::fflush(stdout);
}

void writeErr(const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
}

int fail(const QString& message, int code)
{
    writeErr(QStringLiteral("wendra-cli: ") + message + QLatin1Char('\n'));
    return code;
}
}  // namespace cli

int main(int argc, char** argv)
{
    // A child trying a model for the service that runs in this program.
    if (const std::optional<int> probed = ModelProbe::runIfRequested(argc, argv))
        return *probed;
    // The same for a language model file of the user's (LanguageModelTrials).
    if (const std::optional<int> tried = languagemodeltrial::runIfRequested(argc, argv))
        return *tried;
    // The probe and trial checks above run before QCoreApplication exists, so a child started only
    // to try a model never builds the application.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Wendra"));
    QCoreApplication::setApplicationName(QStringLiteral("Wendra"));
    QStringList args = app.arguments().mid(1);
    // --verbose, anywhere before a lone "--": the speech engine's line about
    // its processor code, which every run would print otherwise.
    const qsizetype end = args.contains(QStringLiteral("--")) ? args.indexOf(QStringLiteral("--")) : args.size();
    // Only arguments before "--" are scanned, so "wendra-cli foo -- --verbose" leaves verbose off.
    const bool verbose = args.mid(0, end).contains(QStringLiteral("--verbose"));
    if (verbose)
        args.removeAll(QStringLiteral("--verbose"));
    // Set before any command runs, so whether the engine announces its processor code holds for
    // the whole run.
    cpubackend::setAnnounced(verbose);
    if (args.isEmpty())
        return usage(stderr);
    const QString name = args.takeFirst();
    if (name == QLatin1String("-h") || name == QLatin1String("--help") || name == QLatin1String("help"))
        return usage(stdout);
    if (name == QLatin1String("--version"))
        return version();
    for (const CliCommand& c : cliCommands())
        if (c.name == name)
            return c.run(args);
    // The unknown name is reported first; usage(stderr) then supplies the exit code 2.
    cli::fail(QStringLiteral("unknown command '%1'").arg(name), 2);
    return usage(stderr);
}
