#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

// Tries a model file once in a child process before the app adopts it.
//
// Some weight types crash whisper.cpp on some processors' code paths (a
// q8_0 file segfaults in ggml's AMX matrix multiply on CPUs that have AMX),
// and a crash inside the app would take the user's dictation with it. The
// child loads the file and transcribes a second of synthetic audio through a
// full encoder window, as a dictation does; its fate is the verdict. Asked
// to, it then times the encoder on that file (for the automatic choice of
// weights), so that a file is never timed inside the app before it passed.
//
// The child is the running executable itself with a hidden argument
// (`--probe-model FILE [--threads N] [--time-encoder]`), which works for the tray app and
// wendra-cli alike as long as their main() calls runIfRequested() first.
// Executables that do not (tests, benchmarks) look for wendra-cli beside
// themselves, and otherwise report that no probe could be started.
class ModelProbe {
public:
    enum class Verdict { ok, crashed, failed, timedOut };

    struct Result {
        Verdict verdict = Verdict::failed;
        bool started = false;  // false: no child ran, so nothing is known about the file
        int code = 0;          // exit code (failed) or signal number (crashed)
        QString detail;        // e.g. "signal 11, Segmentation fault" or the child's last error line
        QString lastError;     // the child's last line on standard error, as written
        bool cancelled = false;  // stopped (and the child killed) by the caller's flag: nothing is known
        qint64 elapsedMs = 0;
        // Best encoder time of the child's timing runs; 0 when not asked
        // for or not reported.
        double encoderMs = 0.0;
        bool passed() const { return verdict == Verdict::ok; }
    };

    // The child: `program arguments... MODEL [--threads N] [--time-encoder]`.
    struct Command {
        QString program;
        QStringList arguments;
    };

    static constexpr int defaultTimeoutMs = 180000;
    static constexpr const char* hiddenArgument = "--probe-model";
    // What the timing runs encode: a window fitted to this much synthetic
    // voice (about a short dictation's), best of this many runs.
    static constexpr int timedSeconds = 5;
    static constexpr int timedRuns = 3;

    // This executable with the hidden argument when its main() answers it,
    // else wendra-cli's probe-model beside it; empty program when neither.
    static Command defaultCommand();

    explicit ModelProbe(Command command = defaultCommand(), int timeoutMs = defaultTimeoutMs);
    // Blocks until the child ends or the time-out kills it; any thread.
    // With timeEncoder the child also times the encoder (Result::encoderMs).
    // A set `cancel` flag kills the child within 100 ms.
    Result run(const QString& modelPath, int threads = 0, bool timeEncoder = false,
               std::shared_ptr<std::atomic_bool> cancel = {}) const;

    // The child's side: loads the file and transcribes a second of synthetic
    // audio; with timeEncoder then writes "encoder: <ms> ms ..." on standard
    // output (timedSeconds of voice, best of timedRuns). Returns the process
    // exit code: 0 when it worked, 1 when the file could not be loaded or
    // transcribed (the reason goes to standard error).
    static int probeInThisProcess(const QString& modelPath, int threads = 0, bool timeEncoder = false);
    // `MODEL [--threads N] [--time-encoder]`, as the hidden argument and
    // `wendra-cli probe-model` take them; 2 with a usage line on a wrong
    // argument list.
    static int probeMain(const QStringList& arguments);
    // Call first in main(): runs the probe and returns its exit code when
    // argv holds the hidden argument, else marks this executable as one that
    // can probe and returns nothing.
    static std::optional<int> runIfRequested(int argc, char** argv);

    // whisper.cpp's version and the CPU features its backend was built and
    // runs with: a verdict recorded under one fingerprint says nothing
    // about another build or another processor.
    static QString engineFingerprint();

    static QString verdictName(Verdict verdict);  // "ok", "crashed", "failed", "timedOut"
    static std::optional<Verdict> verdictFromName(const QString& name);
    // One phrase for a console line, e.g. "crashed (signal 11, Segmentation fault)".
    static QString describe(const Result& result);

private:
    Command m_command;
    int m_timeoutMs;
};
