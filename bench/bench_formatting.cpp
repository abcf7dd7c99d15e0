// On-device formatting speed: time to first token and tokens per second for
// a 60-word transcript, and the time a Clean of a 10-second dictation adds
// between release and text (the formatting step alone: the model is loaded
// once before, as in the app after its first use; the load is reported too).
//
//   bench_formatting [--model FILE.gguf] [--runs N] [--threads N]
//
// Default model: the test model (scripts/fetch-llm.sh). Run it alone: ggml's
// threads spin and any other load on the cores distorts the figures.
#include "llm/LocalFormattingProvider.h"
#include "llm/LocalLanguageModel.h"
#include "output/FormatTemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 60 words, as dictated (no capitals, fillers, run-on).
const QString kSixtyWords = QStringLiteral(
    "um so i wanted to give you a quick update on the project we finished the first round of testing last week and "
    "uh most of the problems were small things like buttons in the wrong place the bigger issue is the export which "
    "still takes too long on large files so i think we should look at that before the release next month");
// About 10 seconds of speech (28 words).
const QString kTenSeconds = QStringLiteral(
    "so the meeting with the design team is moved to thursday at two and uh please bring the new mockups and the "
    "numbers from last week");

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString model = QDir::homePath() + QStringLiteral("/.cache/wendra/llm/gemma3-270m/gemma-3-270m-q4_k_m.gguf");
    int runs = 5;
    int threads = 0;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--model"))
            model = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--threads"))
            threads = args[i + 1].toInt();
    }
    if (!QFileInfo::exists(model)) {
        std::fprintf(stderr, "bench_formatting: no model at %s (scripts/fetch-llm.sh)\n", qPrintable(model));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    LocalLanguageModel llm(model);
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;
    if (!llm.isLoaded()) {
        std::fprintf(stderr, "bench_formatting: %s\n", qPrintable(llm.loadError()));
        return 1;
    }
    const QString clean = FormatTemplate::builtinTemplates().at(1).systemPrompt;
    LocalLanguageModel::Limits limits;
    limits.maxTokens = 128;
    limits.maxTime = std::chrono::seconds(120);
    limits.threads = threads;

    // Warm-up (page cache, first allocation), not counted.
    (void)llm.generate(PlacedTranscript::place(clean, kSixtyWords), limits, {});

    std::vector<double> firstToken, tokensPerSecond, promptTokensPerSecond, cleanMs;
    int promptTokens = 0, generated = 0;
    for (int r = 0; r < runs; ++r) {
        const auto g = llm.generate(PlacedTranscript::place(clean, kSixtyWords), limits, {});
        promptTokens = g.promptTokens;
        generated = g.generatedTokens;
        firstToken.push_back(g.firstTokenMs);
        promptTokensPerSecond.push_back(g.firstTokenMs > 0 ? g.promptTokens * 1000.0 / g.firstTokenMs : 0);
        if (g.generatedTokens > 1 && g.totalMs > g.firstTokenMs)
            tokensPerSecond.push_back((g.generatedTokens - 1) * 1000.0 / (g.totalMs - g.firstTokenMs));

        // What Clean adds to a 10 s dictation: the whole formatting call.
        LocalLanguageModel::Limits dictation;  // the app's own limits
        dictation.threads = threads;
        clock.restart();
        (void)llm.generate(PlacedTranscript::place(clean, kTenSeconds), dictation, {});
        cleanMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("model: %s\n", qPrintable(QFileInfo(model).fileName()));
    std::printf("load: %.0f ms\n", loadMs);
    std::printf("60-word transcript: %d prompt tokens, %d generated (cap 128)\n", promptTokens, generated);
    std::printf("time to first token: median %.0f ms over %d runs (prompt %.0f tokens/s)\n", median(firstToken), runs,
                median(promptTokensPerSecond));
    std::printf("generation: median %.1f tokens/s\n", median(tokensPerSecond));
    std::printf("Clean of a 10 s dictation adds: median %.0f ms\n", median(cleanMs));
    return 0;
}
