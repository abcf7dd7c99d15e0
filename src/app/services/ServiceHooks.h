#pragma once

#include "app/ChordActions.h"
#include "app/DictationPipeline.h"

class WhisperKitService;

// The pipeline and chord-action hooks backed by the shared services:
// WhisperKitService, DictionaryService, LlamaFormattingService, the
// preferences, the custom formats and the history. What needs the desktop
// (capture, state, paste, overlay, clipboard, pointer, popup) is left empty
// for the caller to fill in.
namespace ServiceHooks {

// Transcription through the shared speech service, any thread.
TranscriptionOutcome transcribe(const std::vector<float>& samples, const TranscriptionRequest& request,
                                const CancellationToken& cancel);
// The same through a given service (wendra-cli, benchmarks). The service
// must outlive the returned function.
std::function<TranscriptionOutcome(const std::vector<float>&, const TranscriptionRequest&, const CancellationToken&)>
transcribeWith(WhisperKitService& service);

DictationHooks dictation();
ChordHooks chords();

}  // namespace ServiceHooks
