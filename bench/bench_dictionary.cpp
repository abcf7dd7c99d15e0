// Speed of the custom dictionary on a 1,000-word dictated transcript, with
// the two seed entries plus all three domain packs installed (the largest
// dictionary a user gets without typing entries), and with the seeds alone.
//
//     bench_dictionary [runs]     (default 200)
//
// Prints the median, 10th and 90th percentile and the fastest run.
#include "settings/KeyValueStore.h"
#include "speech/dictionary/DictionaryService.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {
const char* const kWords[] = {
    "the", "meeting", "about", "our", "quarterly", "budget", "was", "moved", "to", "thursday", "and", "everyone",
    "should", "review", "the", "notes", "before", "then", "we", "need", "a", "decision", "on", "the", "patient",
    "started", "on", "lisinopril", "and", "the", "deploy", "runs", "on", "kubernetes", "with", "postgres", "so",
    "please", "send", "me", "your", "comments", "by", "Friday", "café", "naïve", "über", "3.5", "percent",
};
const char* const kMisheard[] = {"java script", "kuber netties", "met for men", "habeus corpus", "wendrah",
                                 "prima fascia", "c plus plus", "lysine april"};

QString transcript(int words)
{
    // The fixed seed gives the same text on every run of the program and to both measurements.
    std::mt19937 rng(7);
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QString::fromUtf8(rng() % 50 == 0 ? kMisheard[rng() % std::size(kMisheard)]
                                                  : kWords[rng() % std::size(kWords)]);
    return out.join(QLatin1Char(' '));
}

void measure(const char* label, const QList<DictionaryEntry>& entries, const QString& text, int runs)
{
    std::vector<double> ms;
    QString result;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = DictionaryService::applyCorrections(entries, text, QString());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // Percentiles are taken by index into the sorted times: with 200 runs the median is ms[100]
    // (the upper of the two middle values), p10 is ms[20] and p90 is ms[180].
    std::printf("%-34s %4lld entries  median %7.3f ms  p10 %7.3f  p90 %7.3f  min %7.3f\n", label,
                static_cast<long long>(entries.size()), ms[ms.size() / 2], ms[ms.size() / 10],
                ms[ms.size() * 9 / 10], ms.front());
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least 10 runs, even for a non-numeric argument (atoi gives 0), so that p10 is never the
    // fastest run and the vector is never empty when indexed.
    const int runs = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    MemoryKeyValueStore store;
    DictionaryService service(store, DictionaryService::defaultPackDirectory());
    // The list is copied before any pack is installed, so it holds only what the service starts
    // with.
    const QList<DictionaryEntry> seeds = service.entries();
    for (const QString& pack : DictionaryService::packNames())
        service.installPack(pack);
    const QString text = transcript(1000);
    std::printf("transcript: %lld characters, %d runs\n", static_cast<long long>(text.size()), runs);
    measure("seeds only", seeds, text, runs);
    // entries() is read again here, after the installPack loop, so this list holds the seeds and
    // every pack.
    measure("seeds + dev, medical, legal packs", service.entries(), text, runs);
    return 0;
}
