/*
 * Tries a model file in a separate process, so that a crash, failure or hang in the engine ends
 * only the child. run() starts a child, either this executable with hiddenArgument or a CLI
 * program beside it, as defaultCommand chooses. It waits under a timeout and a cancel flag, then
 * turns the exit status, exit code, stderr and a timing line on stdout into a Result. In the
 * child, runIfRequested passes control to probeMain, which parses the arguments.
 * probeInThisProcess then loads the model, transcribes a synthetic voice, optionally times the
 * encoder, and prints the lines run() reads. runIfRequested must run at startup for defaultCommand
 * to choose this executable.
 */
#include "speech/engine/ModelProbe.h"

#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperEngine.h"

#include <whisper.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Set by runIfRequested: this process's startup checks for hiddenArgument, so the executable can
// serve as its own probe child.
std::atomic_bool answersHiddenArgument{false};

void writeTo(FILE* stream, const QString& text)
{
    // One line per call, flushed at once so the parent gets it even if the process dies right
    // after.
    const QByteArray b = text.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, size_t(b.size()), stream);
    std::fflush(stream);
}

QString executablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Without a QCoreApplication, the /proc link gives the running binary.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Seconds of a sung vowel: a 130 Hz voice with a little vibrato, its
// harmonics shaped by three formants, a rise and fall of loudness every
// second and a trace of breath noise. Enough for every layer of encoder and
// decoder to run on something speech-like.
std::vector<float> syntheticVoice(int seconds = 1)
{
    constexpr int rate = 16000;
    constexpr double pi = 3.14159265358979323846;
    // 16000 samples per second; one second by default.
    std::vector<float> samples(size_t(rate) * size_t(seconds));
    const double formants[3][2] = {{700, 130}, {1220, 70}, {2600, 160}};  // centre, bandwidth (Hz)
    double phase = 0.0;
    quint32 noise = 2463534242u;
    for (int i = 0; i < int(samples.size()); ++i) {
        const double t = double(i) / rate;
        // The pitch wobbles by ±1% at 5.5 Hz.
        const double f0 = 130.0 * (1.0 + 0.01 * std::sin(2 * pi * 5.5 * t));
        phase += 2 * pi * f0 / rate;
        double v = 0.0;
        // Harmonics below 4 kHz: k runs from 1 to 30 (30 × 130 = 3900).
        for (int k = 1; k * 130 < 4000; ++k) {
            const double f = k * 130.0;
            double gain = 0.0;
            for (const auto& fm : formants)
                gain += 1.0 / (1.0 + std::pow((f - fm[0]) / fm[1], 2.0));
            v += gain / k * std::sin(k * phase);
        }
        // A 32-bit xorshift generator gives noise that is the same on every run.
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // Maps the generator output to about ±0.005.
        const double breath = (double(noise) / 4294967296.0 - 0.5) * 0.01;
        const double envelope = std::abs(std::sin(pi * t));  // 0 at every whole second
        samples[size_t(i)] = float(0.3 * envelope * v + breath);
    }
    return samples;
}

QString lastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (!it->trimmed().isEmpty())
            return QString::fromUtf8(it->trimmed()).left(300);
    return {};
}

}  // namespace

ModelProbe::Command ModelProbe::defaultCommand()
{
    const QString self = executablePath();
    // This executable is used when it answers hiddenArgument, otherwise a sibling CLI with the
    // probe-model subcommand. If neither exists, the Command is empty and run() reports that the
    // model was not tried.
    if (answersHiddenArgument.load())
        return {self, {QString::fromLatin1(hiddenArgument)}};
    const QString cli = QFileInfo(self).absolutePath() + QStringLiteral("/wendra-cli");
    if (QFileInfo(cli).isExecutable())
        return {cli, {QStringLiteral("probe-model")}};
    return {};
}

ModelProbe::ModelProbe(Command command, int timeoutMs) : m_command(std::move(command)), m_timeoutMs(timeoutMs) {}

ModelProbe::Result ModelProbe::run(const QString& modelPath, int threads, bool timeEncoder,
                                   std::shared_ptr<std::atomic_bool> cancel) const
{
    Result result;
    if (m_command.program.isEmpty()) {
        result.detail = QStringLiteral("no program to try the model in");
        return result;
    }
    QStringList arguments = m_command.arguments;
    // The model path, then optional --threads N and --time-encoder, in the form probeMain parses.
    arguments << modelPath;
    if (threads > 0)
        arguments << QStringLiteral("--threads") << QString::number(threads);
    if (timeEncoder)
        arguments << QStringLiteral("--time-encoder");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A failed ggml assertion would otherwise attach a debugger to the child.
    environment.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Stdin is the null device, so the child cannot block waiting for input.
    child.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(m_command.program, arguments);
    // The child has 30 s to start. On failure started stays false, and describe() reports that the
    // model could not be tried.
    if (!child.waitForStarted(30000)) {
        result.detail = QStringLiteral("could not start %1: %2").arg(m_command.program, child.errorString());
        return result;
    }
    result.started = true;
    // waitForFinished() also answers false for a child that ended before
    // the call: its state tells the two apart.
    const auto waitMs = [&] {
        // Time left until the deadline, at least 1 ms. With a cancel flag, each wait is capped at
        // 100 ms so the flag is checked that often.
        const int left = int(std::max<qint64>(1, m_timeoutMs - clock.elapsed()));
        return cancel ? std::min(100, left) : left;
    };
    while (!child.waitForFinished(waitMs()) && child.state() != QProcess::NotRunning) {
        const bool cancelled = cancel && cancel->load();
        // Keeps waiting while neither cancelled nor past the deadline.
        if (!cancelled && clock.elapsed() < m_timeoutMs)
            continue;
        // The killed child gets up to 5 s to be reaped, and elapsedMs includes that wait.
        child.kill();
        child.waitForFinished(5000);
        result.elapsedMs = clock.elapsed();
        // Cancellation sets cancelled and leaves verdict untouched, while a timeout sets timedOut.
        if (cancelled) {
            result.cancelled = true;
            result.detail = QStringLiteral("cancelled");
        } else {
            result.verdict = Verdict::timedOut;
            result.detail = QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000.0, 0, 'f', 1);
        }
        return result;
    }
    result.elapsedMs = clock.elapsed();
    const QByteArray errors = child.readAllStandardError();
    result.lastError = lastLine(errors);
    if (child.exitStatus() == QProcess::CrashExit) {
        result.verdict = Verdict::crashed;
        result.code = child.exitCode();  // the signal that ended it
        // A null description from strsignal becomes "unknown".
        const char* name = ::strsignal(result.code);
        result.detail = QStringLiteral("signal %1, %2").arg(result.code).arg(QString::fromLocal8Bit(name ? name : "unknown"));
    } else if (child.exitCode() != 0) {
        result.verdict = Verdict::failed;
        result.code = child.exitCode();
        const QString line = lastLine(errors);
        // Example: exit code 1 with a message as stderr's last line gives "exit code 1: " followed
        // by that message.
        result.detail = line.isEmpty() ? QStringLiteral("exit code %1").arg(result.code)
                                       : QStringLiteral("exit code %1: %2").arg(result.code).arg(line);
    } else {
        result.verdict = Verdict::ok;
        // Matches a line starting like "encoder: 12.5 ms" anywhere in stdout, as printed by
        // probeInThisProcess; with no match, encoderMs keeps its default.
        static const QRegularExpression timing(QStringLiteral("^encoder: ([0-9]+(?:\\.[0-9]+)?) ms"),
                                               QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = timing.match(QString::fromUtf8(child.readAllStandardOutput()));
        if (m.hasMatch())
            result.encoderMs = m.captured(1).toDouble();
    }
    return result;
}

int ModelProbe::probeInThisProcess(const QString& modelPath, int threads, bool timeEncoder)
{
    try {
        QElapsedTimer clock;
        clock.start();
        // Loads the model, then runs one full transcription of a second of synthetic voice. A
        // SpeechError is printed to stderr and gives exit code 1.
        const std::unique_ptr<WhisperEngine> engine = WhisperEngine::load(modelPath);
        DecodingOptions options;
        options.language = QStringLiteral("en");
        options.threads = threads;
        engine->transcribe(syntheticVoice(), options);
        writeTo(stdout, QStringLiteral("%1: loads and transcribes (%2 ms)").arg(modelPath).arg(clock.elapsed()));
        if (timeEncoder) {
            // Times the encoder on timedSeconds of synthetic voice and keeps the best of
            // timedRuns, printed in the form run() parses.
            const double ms = engine->timeEncoder(syntheticVoice(timedSeconds), threads, timedRuns);
            writeTo(stdout, QStringLiteral("encoder: %1 ms (best of %2, a window fitted to %3 s)")
                                .arg(ms, 0, 'f', 1)
                                .arg(timedRuns)
                                .arg(timedSeconds));
        }
        return 0;
    } catch (const SpeechError& e) {
        writeTo(stderr, e.message());
        return 1;
    }
}

int ModelProbe::probeMain(const QStringList& arguments)
{
    QString model;
    int threads = 0;
    bool timeEncoder = false;
    // Flags may come in any order, and the first bare argument is the model. A second bare
    // argument, an unknown flag, or --threads without a value clears the model, so the usage is
    // printed.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--time-encoder")) {
            timeEncoder = true;
        } else if (arguments[i] == QLatin1String("--threads") && i + 1 < arguments.size()) {
            bool ok = false;
            threads = arguments[++i].toInt(&ok);
            // Exit code 2 marks a usage error, apart from 1 for a model that fails.
            if (!ok || threads <= 0) {
                writeTo(stderr, QStringLiteral("--threads needs a positive number"));
                return 2;
            }
        } else if (model.isEmpty() && !arguments[i].startsWith(QLatin1Char('-'))) {
            model = arguments[i];
        } else {
            model.clear();
            break;
        }
    }
    if (model.isEmpty()) {
        writeTo(stderr, QStringLiteral("usage: probe-model MODEL_FILE [--threads N] [--time-encoder]"));
        return 2;
    }
    return probeInThisProcess(model, threads, timeEncoder);
}

std::optional<int> ModelProbe::runIfRequested(int argc, char** argv)
{
    // Only the first argument is checked; the rest go to probeMain.
    if (argc >= 2 && std::strcmp(argv[1], hiddenArgument) == 0) {
        QStringList arguments;
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return probeMain(arguments);
    }
    // Reached only on a normal start; it records that this executable can answer the hidden
    // argument.
    answersHiddenArgument.store(true);
    return std::nullopt;
}

QString ModelProbe::engineFingerprint()
{
    // whisper_print_system_info() fills one static buffer: read it once.
    static const QString fingerprint = QStringLiteral("whisper.cpp %1; %2")
                                           .arg(QString::fromLatin1(whisper_version()),
                                                QString::fromLatin1(whisper_print_system_info()).trimmed());
    return fingerprint;
}

QString ModelProbe::verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::ok: return QStringLiteral("ok");
    case Verdict::crashed: return QStringLiteral("crashed");
    case Verdict::failed: return QStringLiteral("failed");
    case Verdict::timedOut: return QStringLiteral("timedOut");
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return {};
}

std::optional<ModelProbe::Verdict> ModelProbe::verdictFromName(const QString& name)
{
    // The inverse of verdictName: an unknown or empty name, such as that of an untried variant,
    // gives nullopt.
    for (Verdict v : {Verdict::ok, Verdict::crashed, Verdict::failed, Verdict::timedOut})
        if (verdictName(v) == name)
            return v;
    return std::nullopt;
}

QString ModelProbe::describe(const Result& result)
{
    // A child that never started is reported first, since no verdict was set for it.
    if (!result.started)
        return QStringLiteral("it could not be tried (%1)").arg(result.detail);
    switch (result.verdict) {
    case Verdict::ok: return QStringLiteral("it works");
    case Verdict::crashed: return QStringLiteral("it crashed the speech engine in a trial run (%1)").arg(result.detail);
    case Verdict::failed: return QStringLiteral("it failed in a trial run (%1)").arg(result.detail);
    case Verdict::timedOut: return QStringLiteral("its trial run did not finish (%1)").arg(result.detail);
    }
    return {};
}
