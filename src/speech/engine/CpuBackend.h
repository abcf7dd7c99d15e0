#pragma once

#include <QString>
#include <QStringList>

// The CPU code whisper.cpp computes with. A build for this machine links
// ggml's CPU backend compiled for this very processor ("native"). A build
// with WENDRA_CPU_VARIANTS carries one CPU module per instruction-set level
// (libggml-cpu-x64.so ... libggml-cpu-sapphirerapids.so) next to libggml, and
// the first load() asks ggml's loader for the one that scores best on the
// running processor. WENDRA_CPU_VARIANT=<name> forces a module instead (tests,
// support: shows a lower level loads and runs).
namespace cpubackend {

struct Info {
    bool available = false;
    // "native" for the built-in backend, else the module's name ("haswell").
    QString variant;
    // Instruction-set extensions the backend was compiled for, in ggml's
    // names ("AVX2", "AVX512_VNNI"); empty for the base instruction set.
    QStringList features;
    // Folder the modules were looked up in (variant builds only).
    QString folder;
    // When unavailable: what is missing, worded to follow "missing "
    // ("a CPU variant that runs on this processor (built: ...)").
    QString problem;
    // Something the user should know, e.g. an ignored WENDRA_CPU_VARIANT.
    QString note;
};

// Loads the CPU backend on the first call (thread-safe) and returns the same
// result ever after. Must run before whisper.cpp touches a model.
const Info& load();

// "native (AVX AVX2 F16C FMA)", "variant haswell (...)", "unavailable, missing ...".
QString describe(const Info& info);

// "whisper.cpp 1.9.1"
QString engineVersion();

// load(), then one console line saying which CPU path runs:
// "[WhisperKitService] CPU backend: variant haswell (AVX AVX2 ...)". Once per process.
void announce();
// Whether announce() writes its line (default yes). The command line keeps
// it for --verbose.
void setAnnounced(bool on);

}  // namespace cpubackend
