#include "speech/engine/WhisperEngine.h"

#include "speech/engine/CpuBackend.h"
#include "speech/engine/CpuSupport.h"
#include "speech/engine/IdleCores.h"
#include "speech/engine/LoopGuard.h"
#include "speech/engine/SpeechErrors.h"

#include <whisper.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Set on the engine's calling thread once its call was asked to stop:
// whisper.cpp then reports the interrupted pass as an error, which it is not.
thread_local bool stopping = false;

void logFilter(ggml_log_level level, const char* text, void*)
{
    if ((level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) && !stopping)
        std::fputs(text, stderr);
}

bool abortRequested(void* data)
{
    auto* flag = static_cast<std::atomic_bool*>(data);
    const bool stop = flag && flag->load(std::memory_order_acquire);
    if (stop)
        stopping = true;
    return stop;
}

// Ends the segment being decoded once its text tokens loop (see LoopGuard.h):
// every token but end-of-text is ruled out, so the decoder stops at this
// step instead of writing the run again until its token limit. Called for
// each decoder, possibly from several threads at once.
void stopLoops(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens, int nTokens, float* logits,
               void* data)
{
    const whisper_token eot = whisper_token_eot(ctx);
    std::vector<int> text;
    text.reserve(size_t(nTokens));
    for (int i = 0; i < nTokens; ++i)
        if (tokens[i].id < eot)
            text.push_back(tokens[i].id);
    if (!loopguard::endsInLoop(text))
        return;
    static_cast<std::atomic_bool*>(data)->store(true, std::memory_order_relaxed);
    const int vocabulary = whisper_n_vocab(ctx);
    for (int i = 0; i < vocabulary; ++i)
        if (i != eot)
            logits[i] = -INFINITY;
}

}  // namespace

void WhisperEngine::installLogFilter()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(logFilter, nullptr); });
}

std::unique_ptr<WhisperEngine> WhisperEngine::load(const QString& modelPath, const QByteArray& expectedSha1Hex)
{
    cpusupport::requireEngineFeatures();
    cpubackend::announce();
    installLogFilter();
    std::unique_ptr<WhisperEngine> engine(new WhisperEngine);
    engine->m_info = ggmlmodel::validateModelFile(modelPath, expectedSha1Hex);

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    const QByteArray path = modelPath.toUtf8();
    engine->m_ctx = whisper_init_from_file_with_params(path.constData(), params);
    if (!engine->m_ctx)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure,
                                QStringLiteral("whisper.cpp could not load %1").arg(modelPath));
    return engine;
}

WhisperEngine::~WhisperEngine()
{
    if (m_ctx)
        whisper_free(m_ctx);
}

// How the service's decoding options map onto whisper.cpp:
//   task transcribe            -> translate = false
//   temperature 0.0, +0.2 x5   -> temperature = 0, temperature_inc = 0.2 (0, 0.2 ... 1.0)
//   compression ratio 2.4      -> entropy_thold = 2.4 (whisper.cpp's stand-in, checked after 32 tokens)
//   log-probability -1.0       -> logprob_thold = -1.0
//   no-speech 0.6              -> no_speech_thold = 0.6
//   sample length 224          -> built in: at most n_text_ctx/2 - 4 = 220 tokens per window
//   prefill prompt/cache on    -> built in: the start-of-transcript prefix is always forced
//   timestamps kept            -> no_timestamps = false
//   word timestamps off        -> token_timestamps = false, except where long audio is cut
//                                 between words (wordTimes: max_len 1, split_on_word)
//   max initial timestamp unset-> max_initial_ts = 0 (no limit)
//   prompt tokens              -> initial_prompt = the text before this audio, when the caller has
//                                 some (the end of the committed transcript); no_context = true, so
//                                 nothing else is carried between calls. No prefix tokens.
//   suppress blank off         -> suppress_blank = false; suppressed tokens none -> suppress_nst = false
//   special tokens             -> print_special = false: whisper.cpp names them [_BEG_], [_TT_150]...,
//                                 which no clean-up removes; segment texts carry no markers
//   top-k 5, first-token log-prob -1.5, window clip time: no whisper.cpp equivalent; greedy
//   decoding keeps whisper.cpp's best_of = 5 samples on temperature fallback.
QList<SpeechSegment> SpeechRecognizer::transcribeSegments(const std::vector<float>& samples,
                                                          const DecodingOptions& options,
                                                          const std::shared_ptr<std::atomic_bool>& cancel)
{
    QList<SpeechSegment> segments;
    for (const QString& text : transcribe(samples, options, cancel))
        segments.append({text, 0, qint64(samples.size())});
    return segments;
}

QStringList WhisperEngine::transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                                      const std::shared_ptr<std::atomic_bool>& cancel)
{
    QStringList texts;
    for (const SpeechSegment& s : transcribeSegments(samples, options, cancel))
        texts << s.text;
    return texts;
}

QList<SpeechSegment> WhisperEngine::transcribeSegments(const std::vector<float>& samples, const DecodingOptions& options,
                                                       const std::shared_ptr<std::atomic_bool>& cancel)
{
    Q_ASSERT(!samples.empty());
    if (samples.empty())
        return {};
    if (cancel && cancel->load())
        throw SpeechEngineError(SpeechEngineError::Code::cancelled);

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // Unless the caller fixed it, only the cores other programs leave idle
    // (their threads spin against ours otherwise), chosen afresh per pass.
    p.n_threads = options.threads > 0 ? options.threads : idlecores::threadsForNextPass();
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = false;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = options.wordTimes;
    if (options.wordTimes) {
        p.max_len = 1;
        p.split_on_word = true;
    }
    p.audio_ctx = options.audioContext;
    if (options.fitAudioContext) {
        // 50 encoder frames per second of audio (320 samples each), a margin
        // of 64 frames, rounded up to a multiple of 64; never beyond the model's window.
        const int frames = int((samples.size() + 319) / 320) + 64;
        p.audio_ctx = std::min(m_info.hparams.nAudioCtx, (frames + 63) / 64 * 64);
    }
    p.suppress_blank = false;
    p.suppress_nst = false;
    p.temperature = 0.0f;
    p.temperature_inc = options.temperatureFallback ? 0.2f : 0.0f;
    p.max_initial_ts = 0.0f;
    p.entropy_thold = 2.4f;
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.6f;
    // English-only models know one language; naming it skips the detection
    // pass (a whole extra encoder run) that whisper.cpp would otherwise make.
    const QByteArray language = isEnglishOnly() ? QByteArrayLiteral("en") : options.language.toUtf8();
    p.language = language.isEmpty() ? nullptr : language.constData();
    p.detect_language = false;
    const QByteArray prompt = options.prompt.trimmed().toUtf8();
    p.initial_prompt = prompt.isEmpty() ? nullptr : prompt.constData();
    if (cancel) {
        p.abort_callback = abortRequested;
        p.abort_callback_user_data = cancel.get();
    }

    std::atomic_bool looped{false};
    p.logits_filter_callback = stopLoops;
    p.logits_filter_callback_user_data = &looped;

    stopping = false;
    const int rc = whisper_full(m_ctx, p, samples.data(), int(samples.size()));
    stopping = false;
    if (cancel && cancel->load())
        throw SpeechEngineError(SpeechEngineError::Code::cancelled);
    if (rc != 0)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("whisper_full returned %1").arg(rc));

    // Segment times are in 10 ms steps; clamp them to the audio given.
    QList<SpeechSegment> segments;
    const qint64 total = qint64(samples.size());
    const int n = whisper_full_n_segments(m_ctx);
    for (int i = 0; i < n; ++i) {
        SpeechSegment s;
        s.text = QString::fromUtf8(whisper_full_get_segment_text(m_ctx, i));
        s.startSample = std::clamp<qint64>(whisper_full_get_segment_t0(m_ctx, i) * 160, 0, total);
        s.endSample = std::clamp<qint64>(whisper_full_get_segment_t1(m_ctx, i) * 160, s.startSample, total);
        segments.append(s);
    }
    return loopguard::dropEcho(looped.load() ? loopguard::dropRepeats(segments) : segments, total);
}

void WhisperEngine::prewarm()
{
    // Half a second of quiet noise through a short encoder window: every
    // layer runs once, for a fraction of a full window's cost.
    std::vector<float> samples(8000);
    quint32 x = 12345;
    for (float& s : samples) {
        x = x * 1664525u + 1013904223u;
        s = (float(x >> 8) / float(1 << 24) - 0.5f) * 0.002f;
    }
    DecodingOptions options;
    options.audioContext = 64;
    options.language = QStringLiteral("en");
    transcribe(samples, options);
}

double WhisperEngine::timeEncoder(const std::vector<float>& samples, int threads, int runs)
{
    DecodingOptions options;
    options.language = QStringLiteral("en");
    options.threads = threads > 0 ? threads : idlecores::threadsForNextPass();
    options.fitAudioContext = true;  // whisper.cpp keeps this window for whisper_encode()
    options.temperatureFallback = false;
    transcribe(samples, options);
    double best = 0.0;
    for (int r = 0; r < std::max(1, runs); ++r) {
        if (whisper_pcm_to_mel(m_ctx, samples.data(), int(samples.size()), options.threads) != 0)
            throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("whisper_pcm_to_mel failed"));
        QElapsedTimer clock;
        clock.start();
        if (whisper_encode(m_ctx, 0, options.threads) != 0)
            throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("whisper_encode failed"));
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        best = r == 0 ? ms : std::min(best, ms);
    }
    return best;
}
