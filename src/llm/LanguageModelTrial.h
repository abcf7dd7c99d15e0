#pragma once

#include "core/Cancellation.h"
#include "speech/engine/ModelProbe.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

// A GGUF file of the user's is loaded the first time in a child process.
//
// gguf::check refuses what would make llama.cpp's reader and getters
// abort, but llama.cpp asserts on much more while it builds a model from
// the values (hyperparameters, the tensors an architecture expects), and an
// abort inside Wendra would take the dictation with it. So the first load
// of a file that did not come from Wendra's own checked downloads happens
// in a child: the running executable with the hidden argument
// `--try-language-model FILE` (both wendra and wendra-cli answer it first
// thing in main()), or `wendra-cli try-language-model FILE` beside an
// executable that does not. The child loads the file and generates a few
// tokens; its end is the verdict (exit 0: usable).
//
// Verdicts are kept per file (absolute path, size, modification time and
// the engine's fingerprint) in <language models folder>/trials.json: a file
// is tried once, and a refused one is refused again at once, until it
// changes. A trial that could not start (an executable that answers neither
// way: tests, benchmarks) records nothing and lets the file load here.
namespace languagemodeltrial {

constexpr const char* hiddenArgument = "--try-language-model";
constexpr const char* cliCommand = "try-language-model";

// This executable with the hidden argument when its main() answers it, else
// wendra-cli's try-language-model beside it; an empty program when neither.
ModelProbe::Command defaultCommand();
// Call first in main(): runs the trial and returns its exit code when argv
// holds the hidden argument, else marks this executable as one that answers it.
std::optional<int> runIfRequested(int argc, char** argv);
// The child's side: 0 when the file loads and generates, 1 when it does not
// (the reason, in the user's words, as the last line on standard error);
// 2 with a usage line on a wrong argument list.
int trialMain(const QStringList& arguments);

}  // namespace languagemodeltrial

class LanguageModelTrials {
public:
    // Runs one trial of a file (blocking; the token stops it).
    using Runner = std::function<ModelProbe::Result(const QString& path, const CancellationToken& cancel)>;

    // `storeFile` is asked at each use (tests move the folder).
    explicit LanguageModelTrials(std::function<QString()> storeFile, Runner runner = childRunner());

    // The child process of defaultCommand(), 180 s or half a second per MB.
    static Runner childRunner();
    void setRunner(Runner runner);

    // Nothing: the file may be loaded in this process (it passed its trial,
    // now or before). Else why not, in the user's words. Blocks while a
    // trial runs; a cancelled token ends it with `cancelled` set.
    std::optional<QString> clearToLoad(const QString& path, const CancellationToken& cancel, bool* cancelled = nullptr);

    // The sentence for a trial that did not pass.
    static QString refusal(const QString& path, const ModelProbe::Result& result);

private:
    std::function<QString()> m_storeFile;
    mutable std::mutex m_mutex;  // the store and the runner; never held during a trial
    Runner m_runner;
};
