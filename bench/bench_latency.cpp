// Release-to-text latency of the dictation pipeline against the naive
// approach (the whole recording transcribed after the release), on real
// speech fed in real time to the pipeline's capture hooks, with the real
// speech engine.
//
//   bench_latency MODEL.bin WAV... [--runs N] [--lengths 5,10,20]
//
// The WAV files are joined and cut to each length. Both approaches keep the
// same 500 ms tail after the release; the figure is the time from the
// release to the moment the text would be pasted.
#include "app/DictationPipeline.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Run {
    double pipelineMs = 0;
    double naiveMs = 0;
    QString text;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 3;
    QList<int> lengths{5, 10, 20};
    QStringList wavs;
    QString model;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--lengths" && i + 1 < args.size()) {
            lengths.clear();
            for (const QString& l : args[++i].split(','))
                lengths << l.toInt();
        } else if (model.isEmpty())
            model = args[i];
        else
            wavs << args[i];
    }
    if (model.isEmpty() || wavs.isEmpty()) {
        std::fprintf(stderr, "usage: bench_latency MODEL.bin WAV... [--runs N] [--lengths 5,10,20]\n");
        return 2;
    }

    std::vector<float> speech;
    for (const QString& w : wavs) {
        const auto audio = wavfile::readAs16kMono(w);
        speech.insert(speech.end(), audio.samples.begin(), audio.samples.end());
    }
    WhisperKitService::Config config = WhisperKitService::defaultConfig();
    WhisperKitService service(config);
    service.loadModelFileBlocking(model);

    auto transcribe = [&](const std::vector<float>& s, const std::optional<QString>& lang,
                          const CancellationToken& cancel) -> TranscriptionOutcome {
        try {
            return {service.transcribe(s, lang.value_or(QString()), cancel.flag()), {}};
        } catch (const SpeechError& e) {
            return {std::nullopt, e.message()};
        }
    };

    std::printf("%-8s %-6s %14s %14s %8s\n", "length", "runs", "pipeline ms", "naive ms", "ratio");
    for (int seconds : lengths) {
        const size_t total = std::min(speech.size(), size_t(seconds) * 16000);
        std::vector<double> pipelineTimes, naiveTimes;
        for (int r = 0; r < runs; ++r) {
            // Capture that grows in real time, 100 ms per block.
            std::vector<float> captured;
            QTimer feeder;
            feeder.setInterval(100);
            bool feeding = false;
            QObject::connect(&feeder, &QTimer::timeout, [&] {
                const size_t next = std::min(speech.size(), captured.size() + 1600);
                captured.insert(captured.end(), speech.begin() + qsizetype(captured.size()), speech.begin() + qsizetype(next));
            });
            DictationHooks hooks;
            hooks.startCapture = [&] { captured.clear(); feeding = true; feeder.start(); };
            hooks.snapshot = [&] { return captured; };
            hooks.stopCapture = [&] { feeder.stop(); feeding = false; return captured; };
            hooks.transcribe = transcribe;
            hooks.cleanUp = &WhisperKitService::cleanUpSpacing;
            hooks.selectedLanguage = [] { return QStringLiteral("en"); };
            hooks.outputLanguage = [] { return QStringLiteral("auto"); };
            QElapsedTimer sinceRelease;
            double pipelineMs = -1;
            hooks.inject = [&](const QString&) { pipelineMs = double(sinceRelease.nsecsElapsed()) / 1e6; };
            hooks.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
            RecordingOverlayViewModel overlay;
            DictationPipeline pipeline(hooks, &overlay);
            bool done = false;
            QObject::connect(&pipeline, &DictationPipeline::finished, [&] { done = true; });
            pipeline.handleStartRecording();
            // Hold until `seconds` of speech have been captured.
            while (captured.size() < total)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            sinceRelease.start();
            pipeline.handleStopRecording();
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            pipelineTimes.push_back(pipelineMs);

            // Naive: the same recording, all of it transcribed after the tail.
            std::vector<float> all(speech.begin(), speech.begin() + qsizetype(std::min(speech.size(), total + 8000)));
            QElapsedTimer naive;
            naive.start();
            QThread::msleep(500);
            const auto text = transcribe(all, QStringLiteral("en"), {});
            WhisperKitService::cleanUpSpacing(text.text.value_or(QString()));
            naiveTimes.push_back(double(naive.nsecsElapsed()) / 1e6);
            Q_UNUSED(feeding);
        }
        const double p = median(pipelineTimes), n = median(naiveTimes);
        std::printf("%-8s %-6d %14.0f %14.0f %8.2f\n", qPrintable(QString::number(seconds) + " s"), runs, p, n, p / n);
        std::fflush(stdout);
    }
    return 0;
}
