#pragma once

#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechSegment.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct whisper_context;

// Decoding settings of one engine call. The defaults are the ones every
// dictation uses; see WhisperEngine.cpp for how each maps to whisper.cpp.
struct DecodingOptions {
    // ISO code ("en", "de"); empty lets the engine detect the language.
    QString language;
    // Encoder context in frames (50 per second of audio); 0 = the model's full
    // 30 s window. Smaller values speed up short clips but may cost accuracy;
    // only benchmarks change it.
    int audioContext = 0;
    // Fit the encoder context to each clip's length (plus a margin) instead
    // of a fixed audioContext. Off for dictation; benchmarks measure it.
    bool fitAudioContext = false;
    // Threads for one call; 0 = the cores other programs leave idle at the
    // start of the call (idlecores::threadsForNextPass).
    int threads = 0;
    // Decode again at higher temperatures when a pass looks wrong (repeats,
    // low confidence). Live passes turn it off: they are checked against the
    // next pass anyway, and a fallback can cost five times a pass.
    bool temperatureFallback = true;
    // One segment per word, with its own times (whisper.cpp's token
    // timestamps), for cutting long audio between words. The text is the
    // same; segments then carry their leading space and are joined as they are.
    bool wordTimes = false;
    // Text that came before this audio (the end of what was already
    // transcribed). The decoder continues it, so a cut inside a sentence goes
    // on in lower case instead of starting a new one. Empty: no context.
    QString prompt;
    // Repair the spacing of each window's text (cleanUpSpacing) before the
    // windows are joined (WhisperKitService::transcribe only). A caller that
    // cleans the whole text itself after joining it with more turns it off,
    // so the text is cleaned once.
    bool cleanUp = true;
};


// A loaded speech model as the service sees it. Not thread-safe: the owner
// serialises calls (WhisperKitService holds a mutex around each transcription).
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Texts of the segments found in `samples` (never empty), in order.
    // A set cancel flag stops the call at the engine's next step and throws
    // SpeechEngineError::cancelled.
    virtual QStringList transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                   const std::shared_ptr<std::atomic_bool>& cancel = {}) = 0;
    // The same pass with each segment's place in the audio. Recognisers that
    // know no times give every segment the whole clip.
    virtual QList<SpeechSegment> transcribeSegments(const std::vector<float>& samples, const DecodingOptions& options,
                                                    const std::shared_ptr<std::atomic_bool>& cancel = {});
    // One short inference so the first real call does not pay for first-use
    // allocations and cold caches.
    virtual void prewarm() = 0;
};

// One loaded whisper.cpp model.
class WhisperEngine : public SpeechRecognizer {
public:
    // Validates the file (structure, and its SHA-1 when expectedSha1Hex is
    // given), checks the processor, then loads it. Throws SpeechEngineError.
    static std::unique_ptr<WhisperEngine> load(const QString& modelPath, const QByteArray& expectedSha1Hex = {});
    ~WhisperEngine() override;
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    // Segment texts without special tokens. `samples` must not be empty
    // (whisper.cpp would decode its previous audio again).
    QStringList transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                           const std::shared_ptr<std::atomic_bool>& cancel = {}) override;
    QList<SpeechSegment> transcribeSegments(const std::vector<float>& samples, const DecodingOptions& options,
                                            const std::shared_ptr<std::atomic_bool>& cancel = {}) override;
    void prewarm() override;
    // Best time in ms of `runs` encoder passes over `samples` alone (their
    // mel, then the encoder), in a window fitted to them, after one whole
    // transcription of them that pays for first-use allocations and sets
    // that window. For timing weights against each other (ModelProbe).
    double timeEncoder(const std::vector<float>& samples, int threads, int runs);

    const ggmlmodel::ModelFileInfo& info() const { return m_info; }
    bool isEnglishOnly() const { return !m_info.multilingual(); }

    // Routes whisper.cpp's log lines: warnings and errors go to stderr,
    // informational chatter is dropped. Called once by load().
    static void installLogFilter();

private:
    WhisperEngine() = default;
    whisper_context* m_ctx = nullptr;
    ggmlmodel::ModelFileInfo m_info;
};
