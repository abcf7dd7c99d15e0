// Speech engine measurements (not tests; see bench/wer/run_wer.sh and
// bench/run_speed.sh).
//
//   bench_speech transcribe MODEL LIST.tsv [THREADS]
//       LIST: "<id>\t<wav path>" per line. Prints per file, tab-separated:
//       id, raw one-pass engine text (whole file in one whisper_full call),
//       cleaned one-pass text, the service's text (windows of at most 30 s
//       cut at pauses, as dictation does), the same with the encoder context
//       fitted to each window, the old fixed 5 s chunks for comparison, and
//       the service's windows joined uncleaned and then cleaned once.
//       With "whole" after THREADS only the one-pass columns (raw, cleaned).
//   bench_speech probe MODEL WAV
//       Release decodes of WAV with quiet before (0–5 s) and after (0.3–2 s),
//       whole and cut at 70 %, each in a fitted window: one line per case
//       (lead, trail, cut, text), to look for phrases written twice.
//       PROBE_PREFIXES=1: the first 20 %, 30 % … 100 % of WAV instead;
//       PROBE_SEGMENTS=1: each segment's times under its line.
//   bench_speech encode MODEL [RUNS] [THREADS]
//       Median time of whisper.cpp's encoder over one full 30 s window
//       (RUNS default 5, THREADS default 2), after one warm-up run.
//   bench_speech decode-step MODEL [THREADS]
//       Median time of one decoder step (ms), after one encoder run.
//   bench_speech window MODEL SECONDS [RUNS] [THREADS]
//       Median time (ms) of one pass over SECONDS of quiet noise in a fitted
//       window; THREADS 0 (default) = the idle cores, as the app chooses.
//   bench_speech speed MODEL WAV [RUNS]
//       Latency and real-time factor for the first 2, 5, 10 and 30 s of WAV
//       (looped if shorter), medians of RUNS (default 5): one engine pass with
//       the full 30 s window, one with a fitted window, and the service path
//       (with and without fitted windows).
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperEngine.h"
#include "speech/engine/WhisperKitService.h"

#include <whisper.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace {

QString oneLine(QString s)
{
    return s.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

WhisperKitService::Config serviceConfig(int threads)
{
    WhisperKitService::Config c;
    c.modelsDirectory = QDir::tempPath() + QStringLiteral("/wendra-bench-models");
    c.prewarm = true;
    c.threads = threads;
    return c;
}

// The earlier rule, for comparison: fixed 5 s chunks, each cleaned alone.
QString transcribeFixedChunks(WhisperKitService& service, const std::vector<float>& samples, const DecodingOptions& options)
{
    constexpr size_t chunk = 80000;
    QStringList pieces;
    for (size_t start = 0; start < samples.size(); start += chunk) {
        const size_t end = std::min(samples.size(), start + chunk);
        const QString piece = service.transcribe(std::vector<float>(samples.begin() + qsizetype(start), samples.begin() + qsizetype(end)), options);
        if (!piece.isEmpty())
            pieces << piece;
    }
    return pieces.join(QLatin1Char(' '));
}

int transcribeList(const QString& model, const QString& listPath, int threads, bool wholeOnly)
{
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(listPath));
        return 1;
    }
    auto engine = WhisperEngine::load(model);
    engine->prewarm();
    WhisperKitService service(serviceConfig(threads));
    service.loadModelFileBlocking(model);
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    while (!list.atEnd()) {
        const QStringList f = QString::fromUtf8(list.readLine()).trimmed().split(QLatin1Char('\t'));
        if (f.size() < 2)
            continue;
        const auto audio = wavfile::readAs16kMono(f[1]);
        DecodingOptions plain;
        plain.threads = threads;
        const QString raw = engine->transcribe(audio.samples, plain).join(QLatin1Char(' '));
        const QString clean = WhisperKitService::cleanUpSpacing(raw);
        if (wholeOnly) {
            out << f[0] << '\t' << oneLine(raw) << '\t' << oneLine(clean) << '\n';
            out.flush();
            continue;
        }
        // Up to 30 s the service makes exactly the one-pass call: reuse it.
        const QString windowed = qint64(audio.samples.size()) <= WhisperKitService::windowSamples
                                     ? clean
                                     : service.transcribe(audio.samples, plain);
        DecodingOptions fitted = plain;
        fitted.fitAudioContext = true;
        const QString windowedFitted = service.transcribe(audio.samples, fitted);
        const QString fixedChunks = transcribeFixedChunks(service, audio.samples, plain);
        // As a dictation takes it: windows joined uncleaned, the whole
        // text cleaned once.
        DecodingOptions uncleaned = plain;
        uncleaned.cleanUp = false;
        const QString cleanedOnce = qint64(audio.samples.size()) <= WhisperKitService::windowSamples
                                        ? clean
                                        : WhisperKitService::cleanUpSpacing(service.transcribe(audio.samples, uncleaned));
        out << f[0] << '\t' << oneLine(raw) << '\t' << oneLine(clean) << '\t' << oneLine(windowed) << '\t'
            << oneLine(windowedFitted) << '\t' << oneLine(fixedChunks) << '\t' << oneLine(cleanedOnce) << '\n';
        out.flush();
    }
    return 0;
}

int speed(const QString& model, const QString& wav, int runs)
{
    auto engine = WhisperEngine::load(model);
    engine->prewarm();
    WhisperKitService service(serviceConfig(2));
    service.loadModelFileBlocking(model);
    const auto audio = wavfile::readAs16kMono(wav);
    std::printf("model\tseconds\tmode\tmedian_latency_s\trtf\twords\n");
    for (int seconds : {2, 5, 10, 30}) {
        std::vector<float> clip(size_t(seconds) * 16000);
        for (size_t i = 0; i < clip.size(); ++i)
            clip[i] = audio.samples[i % audio.samples.size()];
        struct Mode {
            const char* name;
            std::function<QString()> run;
        };
        DecodingOptions full, fitted;
        full.threads = fitted.threads = 2;
        fitted.fitAudioContext = true;
        const std::vector<Mode> modes{
            {"engine-full-window", [&] { return engine->transcribe(clip, full).join(QLatin1Char(' ')); }},
            {"engine-fitted-window", [&] { return engine->transcribe(clip, fitted).join(QLatin1Char(' ')); }},
            {"service", [&] { return service.transcribe(clip, full); }},
            {"service-fitted", [&] { return service.transcribe(clip, fitted); }},
        };
        for (const Mode& m : modes) {
            std::vector<double> times;
            QString text;
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer t;
                t.start();
                text = m.run();
                times.push_back(t.nsecsElapsed() / 1e9);
            }
            const double med = median(times);
            std::printf("%s\t%d\t%s\t%.3f\t%.3f\t%lld\n", qPrintable(QFileInfo(model).dir().dirName()), seconds, m.name,
                        med, med / seconds, qlonglong(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()));
            std::fflush(stdout);
        }
    }
    return 0;
}

// The encoder alone, as whisper.cpp runs it for every call: mel of one
// second of quiet noise, then one full window.
int encode(const QString& model, int runs, int threads)
{
    ggmlmodel::validateModelFile(model);
    WhisperEngine::installLogFilter();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    // WENDRA_FLASH_ATTN=0 measures the encoder without flash attention.
    if (qEnvironmentVariable("WENDRA_FLASH_ATTN") == QLatin1String("0"))
        params.flash_attn = false;
    whisper_context* ctx = whisper_init_from_file_with_params(model.toUtf8().constData(), params);
    if (!ctx)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure, model);
    std::vector<float> second(16000);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = 0.001f * float((i * 7919) % 200) / 200.0f;
    std::vector<double> times;
    for (int r = 0; r <= runs; ++r) {
        QElapsedTimer t;
        if (whisper_pcm_to_mel(ctx, second.data(), int(second.size()), threads) != 0)
            throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("mel"));
        t.start();
        if (whisper_encode(ctx, 0, threads) != 0)
            throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("encode"));
        if (r > 0)  // the first run pays for first-use allocations
            times.push_back(t.nsecsElapsed() / 1e9);
    }
    whisper_free(ctx);
    std::printf("%.3f\n", median(times));
    return 0;
}


// One decoder step, as a dictation's final decode pays per token: after one
// encoder run, the start-of-transcript prefix, then single tokens; median
// of 40 steps. With a shape file (bench/latency/make_shape_model.py) this is
// the decoder's cost that its passes skip.
int decodeStep(const QString& model, int threads)
{
    ggmlmodel::validateModelFile(model);
    WhisperEngine::installLogFilter();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* ctx = whisper_init_from_file_with_params(model.toUtf8().constData(), params);
    if (!ctx)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure, model);
    std::vector<float> second(16000, 0.0f);
    if (whisper_pcm_to_mel(ctx, second.data(), int(second.size()), threads) != 0
        || whisper_encode(ctx, 0, threads) != 0)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("encode"));
    const whisper_token prefix[3] = {whisper_token_sot(ctx), whisper_token_lang(ctx, 0), whisper_token_transcribe(ctx)};
    if (whisper_decode(ctx, prefix, 3, 0, threads) != 0)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("decode"));
    std::vector<double> times;
    for (int i = 0; i < 41; ++i) {
        const whisper_token token = 220 + i;
        QElapsedTimer t;
        t.start();
        if (whisper_decode(ctx, &token, 1, 3 + i, threads) != 0)
            throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("decode"));
        if (i > 0)
            times.push_back(t.nsecsElapsed() / 1e6);
    }
    whisper_free(ctx);
    std::printf("%.2f\n", median(times));
    return 0;
}

// One engine pass over SECONDS of quiet noise in a window fitted to it, as
// live passes and the final decode run (median of RUNS after a warm-up),
// in ms. With a shape file the pass is the encoder plus two decoder steps.
int window(const QString& model, double seconds, int runs, int threads)
{
    std::unique_ptr<WhisperEngine> engine = WhisperEngine::load(model);
    std::vector<float> audio(size_t(seconds * 16000));
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.001f * float((i * 7919) % 200) / 200.0f;
    DecodingOptions o;
    o.threads = threads;
    o.fitAudioContext = true;
    o.temperatureFallback = false;
    o.language = QStringLiteral("en");
    std::vector<double> times;
    for (int r = 0; r <= runs; ++r) {
        QElapsedTimer t;
        t.start();
        engine->transcribeSegments(audio, o);
        if (r > 0)
            times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%.0f\n", median(times));
    return 0;
}

// Release decodes of one recording with quiet before and after, as the
// dictation's last pass makes them (fitted window; fallback up to 10 s).
int probe(const QString& model, const QString& wav)
{
    WhisperKitService service(serviceConfig(2));
    service.loadModelFileBlocking(model);
    const auto audio = wavfile::readAs16kMono(wav);
    const bool prefixes = qEnvironmentVariableIsSet("PROBE_PREFIXES");
    for (double lead : prefixes ? std::vector<double>{0.0} : std::vector<double>{0.0, 0.5, 1.0, 2.0, 3.0, 5.0})
        for (double trail : {0.3, 0.5, 1.0, 2.0}) {
            for (int cutEnd : prefixes ? std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10} : std::vector<int>{0, 1}) {
                std::vector<float> clip(size_t(lead * 16000), 0.0f);
                const size_t keep = prefixes ? audio.samples.size() * size_t(cutEnd) / 10 : cutEnd ? audio.samples.size() * 7 / 10 : audio.samples.size();
                clip.insert(clip.end(), audio.samples.begin(), audio.samples.begin() + qsizetype(keep));
                clip.resize(clip.size() + size_t(trail * 16000), 0.0f);
                DecodingOptions o;
                o.threads = 2;
                o.fitAudioContext = true;
                o.temperatureFallback = clip.size() <= 160000;
                o.language = QStringLiteral("en");
                const QString text = service.transcribe(clip, o);
                std::printf("%.1f\t%.1f\t%d\t%s\n", lead, trail, cutEnd, qPrintable(text));
                if (qEnvironmentVariableIsSet("PROBE_SEGMENTS"))
                    for (const SpeechSegment& seg : service.transcribeSegments(clip, o))
                        std::printf("    %.2f-%.2f of %.2f %s\n", seg.startSample / 16000.0, seg.endSample / 16000.0, clip.size() / 16000.0, qPrintable(seg.text));
                std::fflush(stdout);
            }
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    try {
        if (a.size() >= 4 && a[1] == QLatin1String("transcribe"))
            return transcribeList(a[2], a[3], a.size() > 4 ? a[4].toInt() : 0,
                                  a.size() > 5 && a[5] == QLatin1String("whole"));
        if (a.size() >= 4 && a[1] == QLatin1String("probe"))
            return probe(a[2], a[3]);
        if (a.size() >= 3 && a[1] == QLatin1String("encode"))
            return encode(a[2], a.size() > 3 ? std::max(1, a[3].toInt()) : 5, a.size() > 4 ? std::max(1, a[4].toInt()) : 2);
        if (a.size() >= 3 && a[1] == QLatin1String("decode-step"))
            return decodeStep(a[2], a.size() > 3 ? std::max(1, a[3].toInt()) : 2);
        if (a.size() >= 4 && a[1] == QLatin1String("window"))
            return window(a[2], a[3].toDouble(), a.size() > 4 ? std::max(1, a[4].toInt()) : 3,
                          a.size() > 5 ? a[5].toInt() : 0);
        if (a.size() >= 4 && a[1] == QLatin1String("speed"))
            return speed(a[2], a[3], a.size() > 4 ? a[4].toInt() : 5);
    } catch (const SpeechError& e) {
        std::fprintf(stderr, "bench_speech: %s\n", qPrintable(e.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: bench_speech transcribe MODEL LIST.tsv [THREADS [whole]] | encode MODEL [RUNS] [THREADS] | decode-step MODEL [THREADS] | window MODEL SECONDS [RUNS] [THREADS] | speed MODEL WAV [RUNS]\n");
    return 2;
}
