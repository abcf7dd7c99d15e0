// Release-to-text latency and text of the dictation pipeline against one
// whole pass after the release, on real speech fed in real time to the
// pipeline's capture hooks, with the real speech engine. A benchmark: run it
// alone on the machine (bench/run_latency.sh does, and adds faster-whisper).
//
//   bench_latency MODEL.bin LIST.tsv [--threads N] [--runs N] [--classes 5,10,...] [--fit] [--simulate]
//                 [--release-after MS,MS,...] [--first-live MS] [--live-step MS] [--tail-quiet MS] [--whole-again MS]
//
// --threads: engine threads per pass; 0 (default) chooses from the idle
// cores at each pass, as the app does.
// --release-after: the key comes up this long after the end of the speech
// (the last 20 ms louder than a tenth of the voice), once per value; method
// "pipeline" for 0, "pipeline+MS" for the others (the whole pass and the
// first live text with the first value only). Default: at the end of the
// recording's file.
//
// --simulate: the text only, independent of the machine's speed and load:
// the recording is fed in steps on a modelled clock, each live pass is
// assumed to take 250 ms plus 60 ms per second of audio it decodes (this
// machine, idle, with tiny.en) and the next starts when it is done; prints
// "simulated" lines whose ms column is 0.
//
// LIST.tsv: id, class, wav path, reference (bench/latency/make_dictations.py).
// Prints one line per dictation and method:
//   id  class  method  run  ms  text
// method "pipeline": from the release to the text being ready to paste, with
// live passes while the recording is fed; "whole": the same 500 ms tail, then
// one transcription of the whole recording. Then lines of class "cancel":
// how long a live pass takes to stop when cancelled at a random point.
#include "app/DictationPipeline.h"
#include "app/services/ServiceHooks.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/AudioLevels.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperKitService.h"
#include "core/DictationSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <cstdio>

namespace {

struct Item {
    QString id, cls, wav;
};

void emitLine(const Item& item, const char* method, int run, double ms, const QString& text)
{
    QString clean = text;
    clean.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::printf("%s\t%s\t%s\t%d\t%.1f\t%s\n", qPrintable(item.id), qPrintable(item.cls), method, run, ms,
                clean.toUtf8().constData());
    std::fflush(stdout);
}

// What both ways of running the pipeline share: the engine, clean-up,
// English, no formatting, log lines on standard error.
DictationHooks speechHooks(const decltype(DictationHooks::transcribe)& transcribe)
{
    DictationHooks hooks;
    hooks.transcribe = transcribe;
    hooks.cleanUp = &WhisperKitService::cleanUpSpacing;
    hooks.selectedLanguage = [] { return QStringLiteral("en"); };
    hooks.outputLanguage = [] { return QStringLiteral("auto"); };
    hooks.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    return hooks;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    // The waits below block in the event loop (processEvents with a time
    // limit polls without sleeping, which kept a core busy beside the engine).
    QCoreApplication app(argc, argv);
    console::setTarget(console::Target::standardError);  // standard output is the results table
    QStringList args = app.arguments().mid(1);
    int runs = 1;
    int threads = 0;
    QList<int> releaseAfter;  // empty: at the end of the file
    DictationPipeline::Timing timingChoice;  // the app's, unless changed below
    bool fit = false;  // encoder window fitted to each clip
    bool simulate = false;
    QStringList classes;
    QString model, list;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--threads" && i + 1 < args.size())
            threads = args[++i].toInt();
        else if (args[i] == "--release-after" && i + 1 < args.size()) {
            for (const QString& v : args[++i].split(QLatin1Char(',')))
                releaseAfter.append(v.toInt());
        } else if (args[i] == "--first-live" && i + 1 < args.size()) {
            timingChoice.firstLiveMs = args[++i].toInt();
        } else if (args[i] == "--live-step" && i + 1 < args.size()) {
            timingChoice.liveStepMs = args[++i].toInt();
        } else if (args[i] == "--whole-again" && i + 1 < args.size()) {
            timingChoice.wholeAgainMs = args[++i].toInt();
        } else if (args[i] == "--tail-quiet" && i + 1 < args.size()) {
            timingChoice.tailQuietMs = args[++i].toInt();
        } else if (args[i] == "--fit")
            fit = true;
        else if (args[i] == "--simulate")
            simulate = true;
        else if (args[i] == "--classes" && i + 1 < args.size())
            classes = args[++i].split(QLatin1Char(','));
        else if (model.isEmpty())
            model = args[i];
        else
            list = args[i];
    }
    if (model.isEmpty() || list.isEmpty()) {
        std::fprintf(stderr, "usage: bench_latency MODEL.bin LIST.tsv [--threads N] [--runs N] [--classes 5,10,20,40,noise]\n");
        return 2;
    }
    QList<Item> items;
    QFile f(list);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(list));
        return 2;
    }
    while (!f.atEnd()) {
        const QStringList cols = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char('\t'));
        if (cols.size() >= 3 && (classes.isEmpty() || classes.contains(cols[1])))
            items.append({cols[0], cols[1], cols[2]});
    }

    WhisperKitService::Config config = WhisperKitService::defaultConfig();
    config.threads = threads;
    config.fitAudioContext = fit;
    WhisperKitService service(config);
    service.loadModelFileBlocking(model);
    const auto transcribe = ServiceHooks::transcribeWith(service);
    // The whole pass always uses the engine's full window.
    WhisperKitService::Config wholeConfig = config;
    wholeConfig.fitAudioContext = false;
    WhisperKitService wholeService(wholeConfig);
    wholeService.loadModelFileBlocking(model);
    const auto transcribeWhole = ServiceHooks::transcribeWith(wholeService);

    if (simulate) {
        for (const Item& item : items) {
            const std::vector<float> speech = wavfile::readAs16kMono(item.wav).samples;
            std::vector<float> captured;
            DictationHooks hooks = speechHooks(transcribe);
            hooks.snapshot = [&] { return captured; };
            hooks.stopCapture = [&] {
                std::vector<float> all = speech;
                all.resize(all.size() + 8000, 0.0f);
                return all;
            };
            DictationSession session;
            DictationPipeline::Timing timing;
            timing.liveIntervalMs = 1000000;  // passes are started below, on the modelled clock
            DictationPipeline pipeline(hooks, session, timing);
            QString text;
            bool done = false;
            QObject::connect(&session, &DictationSession::finished, [&](const DictationPipeline::Outcome& o) {
                text = o.kind == DictationPipeline::Outcome::Kind::inserted ? o.text : QString();
                done = true;
            });
            pipeline.handleStartRecording();
            qint64 clock = 0;  // samples fed so far
            const qint64 total = qint64(speech.size());
            while (clock < total) {
                captured.assign(speech.begin(), speech.begin() + clock);
                const qint64 from = pipeline.live().committedEnd();
                const int passesBefore = pipeline.live().passes();
                pipeline.transcribeCurrentBuffer();
                qint64 step = 12000;  // 750 ms: the live timer
                if (pipeline.isBusy()) {
                    while (pipeline.isBusy())
                        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    if (pipeline.live().passes() > passesBefore) {
                        step = std::max<qint64>(step, 4000 + (clock - from) * 60 / 1000);
                        if (qEnvironmentVariableIsSet("WENDRA_BENCH_TRACE"))
                            std::fprintf(stderr, "[trace] %.2f s: settled to %.2f s \"%s\" | %s\n", double(clock) / 16000,
                                         double(pipeline.live().committedEnd()) / 16000,
                                         qPrintable(pipeline.live().committedText().right(qEnvironmentVariableIntValue("WENDRA_BENCH_TRACE") > 1 ? 1000 : 40)),
                                         qPrintable(pipeline.live().tentativeText()));
                    }
                }
                clock = std::min(total, clock + step);
            }
            captured = speech;
            QElapsedTimer released;
            released.start();
            pipeline.handleStopRecording();
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // Wall time of the real decode after the release (the tail is
            // real too): only meaningful on an idle machine.
            std::fprintf(stderr, "[bench] %s: %d live passes, %.1f s settled, release to text %.0f ms\n",
                         qPrintable(item.id), pipeline.live().passes(), double(pipeline.live().committedEnd()) / 16000.0,
                         msSince(released));
            emitLine(item, "simulated", 1, 0, text);
        }
        return 0;
    }

    const QList<int> offsets = releaseAfter.isEmpty() ? QList<int>{-1} : releaseAfter;
    for (int run = 0; run < runs; ++run) {
        for (const Item& item : items) {
          const std::vector<float> speech = wavfile::readAs16kMono(item.wav).samples;
          // The end of the speech: the last 20 ms louder than a tenth of the voice.
          const auto frames = audiolevels::frameRms(speech, 0, qint64(speech.size()));
          const float voicePeak = audiolevels::loudness(speech).peak;
          qint64 speechEnd = qint64(frames.size());
          while (speechEnd > 0 && frames[size_t(speechEnd - 1)] < 0.1f * voicePeak)
              --speechEnd;
          speechEnd *= audiolevels::frameSamples;
          for (int k = 0; k < offsets.size(); ++k) {
            const size_t releaseAt = offsets[k] < 0 ? speech.size() : size_t(speechEnd + qint64(offsets[k]) * 16);
            const QByteArray method = offsets[k] <= 0 ? QByteArray("pipeline") : QByteArray("pipeline+") + QByteArray::number(offsets[k]);

            // Capture that grows in real time in 20 ms blocks; after the
            // recording has been fed it goes on with silence (the tail).
            std::vector<float> captured;
            QElapsedTimer clock;
            QTimer feeder;
            feeder.setInterval(20);
            QObject::connect(&feeder, &QTimer::timeout, [&] {
                const size_t due = size_t(clock.elapsed()) * 16;
                while (captured.size() < due)
                    captured.push_back(captured.size() < speech.size() ? speech[captured.size()] : 0.0f);
            });
            DictationHooks hooks = speechHooks(transcribe);
            hooks.startCapture = [&] { captured.clear(); clock.start(); feeder.start(); };
            hooks.snapshot = [&] { return captured; };
            hooks.stopCapture = [&] { feeder.stop(); return captured; };
            DictationSession session;
            DictationPipeline pipeline(hooks, session, timingChoice);
            QElapsedTimer sinceRelease;
            bool done = false;
            QString text;
            double pipelineMs = 0;
            QObject::connect(&session, &DictationSession::finished, [&](const DictationPipeline::Outcome& o) {
                pipelineMs = msSince(sinceRelease);
                text = o.kind == DictationPipeline::Outcome::Kind::inserted ? o.text : QString();
                done = true;
            });
            double firstTextMs = -1;
            QObject::connect(&session, &DictationSession::liveTextChanged, [&] {
                if (firstTextMs < 0 && !session.liveText().isEmpty() && !sinceRelease.isValid())
                    firstTextMs = double(clock.elapsed());
            });
            pipeline.handleStartRecording();
            while (captured.size() < releaseAt)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            sinceRelease.start();
            pipeline.handleStopRecording();
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            emitLine(item, method.constData(), run + 1, pipelineMs, text);
            std::fprintf(stderr, "[bench] %s: %d live passes, %.1f s settled, %s %.0f ms\n", qPrintable(item.id),
                         pipeline.live().passes(), double(pipeline.live().committedEnd()) / 16000.0, method.constData(),
                         pipelineMs);
            if (k > 0)
                continue;
            if (firstTextMs >= 0) {
                // From the first word (the first 20 ms louder than a tenth of
                // the voice) to the first live text in the overlay.
                const auto levels = audiolevels::frameRms(speech, 0, qint64(speech.size()));
                const float voice = audiolevels::loudness(speech).peak;
                qint64 onset = 0;
                while (onset < qint64(levels.size()) && levels[size_t(onset)] < 0.1f * voice)
                    ++onset;
                std::fprintf(stderr, "[bench] %s: first live text %.0f ms after the first word\n", qPrintable(item.id),
                             firstTextMs - double(onset) * 20.0);
                emitLine({item.id, QStringLiteral("first-text"), {}}, "first-text", run + 1,
                         firstTextMs - double(onset) * 20.0, {});
            }

            // One pass over everything after the same tail.
            std::vector<float> all = speech;
            all.resize(all.size() + 8000, 0.0f);
            QElapsedTimer whole;
            whole.start();
            QThread::msleep(500);
            const TranscriptionOutcome outcome = transcribeWhole(all, TranscriptionRequest{QStringLiteral("en"), {}, false, false}, {});
            emitLine(item, "whole", run + 1, msSince(whole), outcome.text.value_or(QString()));
          }
        }
    }

    // How long a live pass takes to give the engine back when cancelled.
    std::vector<float> speech;
    for (const Item& item : items) {
        if (item.cls == QLatin1String("noise"))
            continue;
        const auto s = wavfile::readAs16kMono(item.wav).samples;
        speech.insert(speech.end(), s.begin(), s.end());
        if (speech.size() > 16000 * 12)
            break;
    }
    speech.resize(std::min<size_t>(speech.size(), 16000 * 12));
    for (int i = 0; i < 20 && !speech.empty(); ++i) {
        CancellationToken cancel;
        QFuture<TranscriptionOutcome> pass = QtConcurrent::run([&] {
            return transcribe(speech, TranscriptionRequest{QStringLiteral("en"), {}, true}, cancel);
        });
        QThread::msleep(50 + QRandomGenerator::global()->bounded(400));
        QElapsedTimer t;
        t.start();
        cancel.cancel();
        pass.waitForFinished();
        emitLine({QStringLiteral("cancel%1").arg(i), QStringLiteral("cancel"), {}}, "cancel", 1, msSince(t), {});
    }
    return 0;
}
