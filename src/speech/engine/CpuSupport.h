#pragma once

#include <QString>

// whisper.cpp is built for x86-64 with AVX2, FMA and F16C. On a processor
// without them the first engine call dies with an illegal instruction, so the
// service checks before it touches the engine.
namespace cpusupport {
// Names of the missing features ("AVX2, F16C"), empty when all are present.
QString missingFeatures();
// Throws SpeechEngineError::unsupportedProcessor when a feature is missing.
void requireEngineFeatures();
}  // namespace cpusupport
