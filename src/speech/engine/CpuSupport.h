#pragma once

#include <QString>

// Whether the speech engine can run on this processor, checked before the
// engine is touched (a missing instruction would end the process with an
// illegal instruction instead of an error).
//
// A build for this machine (the default) needs at least AVX2, FMA and F16C.
// A build with CPU variants (WENDRA_CPU_VARIANTS) needs only one of its CPU
// modules to load; its lowest level runs on any x86-64, so the answer comes
// from cpubackend::load(), which loads it.
namespace cpusupport {
// What is missing ("AVX2, F16C"; in a variants build a description), empty
// when the engine can run.
QString missingFeatures();
// Throws SpeechEngineError when something is missing: unsupportedProcessor,
// or engineFailure in a variants build (no CPU module could be loaded).
void requireEngineFeatures();
// The processor's model name as /proc/cpuinfo gives it ("Intel(R) Xeon(R)
// Platinum 8488C"), whitespace simplified; "unknown processor" without one.
QString processorName();
// The same from the text of a /proc/cpuinfo (pure).
QString processorNameFrom(const QByteArray& cpuinfo);
}  // namespace cpusupport
