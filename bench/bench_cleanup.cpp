// Speed of the transcript clean-up on a 1,000-word dictated transcript in
// which about 3% of the tokens are words run together, with the recogniser's
// usual leftovers (markers, split contractions, glued sentences).
//
//     bench_cleanup [runs]     (default 300)
//
// Prints the median, 10th and 90th percentile and the fastest run, for the
// transcript as dictated and once more with a few words written with
// combining marks (e + U+0301), which takes the slower path that segments
// the text into user-perceived characters.
#include "speech/text/SpacingCleanup.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Ordinary dictated prose: common words, words the small vocabulary lacks,
// names and numbers.
const char* const kWords[] = {
    "the", "meeting", "about", "our", "quarterly", "budget", "was", "moved", "to", "thursday",
    "and", "everyone", "should", "review", "the", "discussion", "notes", "before", "then", "we",
    "need", "a", "decision", "on", "the", "foundation", "themes", "for", "next", "year", "so",
    "please", "send", "me", "your", "comments", "by", "Friday", "afternoon", "if", "possible",
    "I", "think", "sometimes", "the", "customers", "want", "something", "simpler", "than", "what",
    "we", "built", "Sarah", "mentioned", "that", "the", "release", "is", "scheduled", "for",
    "March", "12", "with", "3.5", "percent", "growth", "expected", "in", "revenue", "which",
    "would", "be", "great", "news", "for", "the", "whole", "team", "remember", "to", "update",
    "documentation", "and", "the", "tests", "as", "well", "because", "otherwise", "nobody",
    "will", "understand", "how", "the", "system", "works", "later", "on",
};

// Tokens the recogniser ran together, and other raw-text leftovers.
const char* const kJammed[] = {
    "thankyou", "goodmorning", "letmeknow", "workingonit", "iwanttogo", "tobeornottobe",
    "Thankyou", "nothe", "lookingforward", "aboutit",
};
const char* const kLeftovers[] = {
    "it 's", "don 't", "end.Next", "yes,sure", "<|0.00|>", "[BLANK_AUDIO]", "we ’ll",
};

QString makeTranscript(int wordCount, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 999);
    QStringList tokens;
    tokens << QStringLiteral("<|startoftranscript|><|en|><|transcribe|>");
    for (int i = 0; i < wordCount; ++i) {
        const int roll = pick(rng);
        QString token;
        if (roll < 30)
            token = QString::fromUtf8(kJammed[size_t(pick(rng)) % std::size(kJammed)]);
        else if (roll < 45)
            token = QString::fromUtf8(kLeftovers[size_t(pick(rng)) % std::size(kLeftovers)]);
        else
            token = QString::fromUtf8(kWords[size_t(pick(rng)) % std::size(kWords)]);
        if (pick(rng) < 60)
            token += QLatin1Char(pick(rng) < 500 ? '.' : ',');
        tokens << token;
    }
    return tokens.join(QLatin1Char(' ')) + QStringLiteral("  <|endoftext|>");
}

void measure(const char* name, const QString& transcript, int runs)
{
    // First call builds the word sets and compiles the patterns.
    const auto firstStart = std::chrono::steady_clock::now();
    const QString cleaned = cleanUpSpacing(transcript);
    const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();

    std::vector<double> ms;
    ms.reserve(size_t(runs));
    qsizetype sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        sink += cleanUpSpacing(transcript).size();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[size_t(p * double(ms.size() - 1))]; };
    std::printf("%s: %lld UTF-16 units, %lld after clean-up (%lld)\n", name, (long long)transcript.size(),
                (long long)cleaned.size(), (long long)sink);
    std::printf("  first call: %.3f ms\n", firstMs);
    std::printf("  runs: %d  median: %.3f ms  p10: %.3f ms  p90: %.3f ms  min: %.3f ms  (target < 2 ms)\n", runs,
                pct(0.5), pct(0.1), pct(0.9), ms.front());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const QString transcript = makeTranscript(1000, 20240601u);
    // The first measurement's first call also builds the word sets and
    // compiles the patterns.
    measure("dictated transcript", transcript, runs);
    QString marked = transcript;
    marked.replace(QStringLiteral("release"), QStringLiteral("re\u0301sume\u0301"));
    measure("with combining marks", marked, runs);
    return 0;
}
