// Transcription: one pass over up to 30 s, or longer audio in windows cut
// between words (windowcut::choose) and joined (transcriptjoin::join).
#include "speech/engine/WhisperKitService.h"

#include "speech/engine/ComputeGate.h"
#include "speech/engine/WindowCut.h"
#include "speech/text/SpacingCleanup.h"
#include "speech/text/TranscriptJoin.h"

#include <QtConcurrent>

QString WhisperKitService::cleanUpSpacing(const QString& text)
{
    // The :: prefix calls the free function from SpacingCleanup rather than this member, which
    // would call itself forever.
    return ::cleanUpSpacing(text);
}

QString WhisperKitService::transcribe(const std::vector<float>& audioBuffer, const QString& language,
                                      const std::shared_ptr<std::atomic_bool>& cancel)
{
    // Only the language is set; every other option is taken from the DecodingOptions object as it
    // is default-constructed.
    DecodingOptions options;
    options.language = language;
    return transcribe(audioBuffer, options, cancel);
}

std::shared_ptr<SpeechRecognizer> WhisperKitService::engineForCall(const std::vector<float>& audioBuffer) const
{
    std::shared_ptr<SpeechRecognizer> engine;
    {
        // The pointer is copied under the mutex so this call keeps its engine alive even if
        // m_engine is swapped or reset while decoding runs.
        std::lock_guard lock(m_engineRefMutex);
        engine = m_engine;
    }
    // A missing model is reported before empty audio, so an empty buffer with no model throws
    // modelNotLoaded.
    if (!engine || !m_loadedForWorkers.load())
        throw WhisperKitServiceError(WhisperKitServiceError::Code::modelNotLoaded);
    if (audioBuffer.empty())
        throw WhisperKitServiceError(WhisperKitServiceError::Code::emptyAudio);
    return engine;
}

QList<SpeechSegment> WhisperKitService::transcribeSegments(const std::vector<float>& audioBuffer,
                                                           const DecodingOptions& options,
                                                           const std::shared_ptr<std::atomic_bool>& cancel)
{
    const std::shared_ptr<SpeechRecognizer> engine = engineForCall(audioBuffer);
    // This path decodes exactly one window; longer audio throws here instead of being split as
    // transcribe does.
    if (qint64(audioBuffer.size()) > windowSamples)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure,
                                QStringLiteral("%1 samples do not fit one window").arg(audioBuffer.size()));
    DecodingOptions effective = options;
    // A thread count of zero or less means "use the configured count"; fitAudioContext is on when
    // either the caller or the config asks for it.
    if (effective.threads <= 0)
        effective.threads = m_config.threads;
    effective.fitAudioContext = effective.fitAudioContext || m_config.fitAudioContext;
    // The ticket is held until return, so the whole engine call runs under the shared compute gate
    // at speech priority.
    const ComputeGate::Ticket ticket(ComputeGate::shared(), ComputeGate::Priority::speech);
    return engine->transcribeSegments(audioBuffer, effective, cancel);
}

QString WhisperKitService::transcribe(const std::vector<float>& audioBuffer, const DecodingOptions& options,
                                      const std::shared_ptr<std::atomic_bool>& cancel)
{
    const std::shared_ptr<SpeechRecognizer> engine = engineForCall(audioBuffer);
    DecodingOptions effective = options;
    if (effective.threads <= 0)
        effective.threads = m_config.threads;
    effective.fitAudioContext = effective.fitAudioContext || m_config.fitAudioContext;
    const qint64 total = qint64(audioBuffer.size());
    // The configured window is kept between 16000 samples and windowSamples: 8000 becomes 16000,
    // and anything above windowSamples becomes windowSamples.
    const qint64 window = std::clamp<qint64>(m_config.maxWindowSamples, 16000, windowSamples);
    const QString givenPrompt = options.prompt;

    const ComputeGate::Ticket ticket(ComputeGate::shared(), ComputeGate::Priority::speech);
    auto pass = [&](qint64 from, qint64 to) {
        // Audio that fits in one window is passed as it is, with no copy.
        if (from == 0 && to == total)
            return engine->transcribeSegments(audioBuffer, effective, cancel);
        const std::vector<float> slice(audioBuffer.begin() + from, audioBuffer.begin() + to);
        return engine->transcribeSegments(slice, effective, cancel);
    };

    QString result;
    // The context collects the raw text of every window after the caller's prompt; each pass sees
    // only its tail, up to 200 characters starting at a word.
    QString context = givenPrompt;
    qint64 pos = 0;
    while (pos < total) {
        const qint64 end = std::min(total, pos + window);
        const bool last = end == total;
        effective.prompt = transcriptjoin::promptFrom(context);
        // Word times are needed only to choose a cut, so the last window is decoded without them.
        effective.wordTimes = !last;
        const QList<SpeechSegment> segments = pass(pos, end);
        QString raw;
        qint64 next = end;
        if (last) {
            QStringList texts;
            for (const SpeechSegment& segment : segments)
                texts << segment.text;
            raw = texts.join(QLatin1Char(' '));
        } else {
            // The next window starts at cut.next, which can lie before end, so audio after the
            // kept words is decoded again with them as context.
            const windowcut::Cut cut = windowcut::choose(audioBuffer, pos, end, segments);
            for (qsizetype i = 0; i < cut.words; ++i)
                raw += segments[i].text;  // words carry their leading space
            next = cut.next;
        }
        const QString piece = effective.cleanUp ? cleanUpSpacing(raw) : raw.simplified();
        if (!piece.isEmpty())
            result = transcriptjoin::join(result, piece);
        // The context takes the raw text even when the cleaned piece is empty, keeping the prompt
        // faithful to what was heard.
        context = transcriptjoin::join(context, raw);
        pos = next;
    }
    return result;
}

QFuture<QString> WhisperKitService::transcribeAsync(std::vector<float> audioBuffer, const QString& language,
                                                    std::shared_ptr<std::atomic_bool> cancel)
{
    // The buffer is moved into the task and this is captured, so the service must outlive the
    // future's work.
    return QtConcurrent::run([this, audioBuffer = std::move(audioBuffer), language, cancel] {
        return transcribe(audioBuffer, language, cancel);
    });
}
