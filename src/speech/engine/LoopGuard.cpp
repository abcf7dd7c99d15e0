/*
 * Finds and removes repetition in recogniser output. endsInLoop looks at the tail of a list of
 * token ids while decoding runs. dropRepeats and dropEcho work later on segment text: they split
 * every segment into words tagged with their segment index and mark the words to drop in a
 * parallel bool vector. keepWords then rebuilds the segments from the words left. Words are
 * compared through key(), which keeps only lower-cased letters and digits, so case and punctuation
 * do not break a match.
 */
#include "speech/engine/LoopGuard.h"

#include <QStringList>

namespace loopguard {

bool endsInLoop(const std::vector<int>& t)
{
    const size_t n = t.size();
    // repeats(run, copies) holds when the last run*copies tokens are copies of one run: each token
    // in the final run*(copies-1) positions equals the token run places earlier. Example with n=9,
    // run=3, copies=3: t[8]==t[5], t[7]==t[4] and so on down to t[3]==t[0].
    auto repeats = [&](size_t run, size_t copies) {
        // Besides rejecting too short a list, this keeps n - 1 - i - run from wrapping below zero,
        // since its smallest value is n - run*copies.
        if (run * copies > n)
            return false;
        for (size_t i = 0; i < run * (copies - 1); ++i)
            if (t[n - 1 - i] != t[n - 1 - i - run])
                return false;
        return true;
    };
    // One token must appear six times, while runs of 2 to 60 tokens need only three copies, so the
    // longest run needs 180 tokens at the tail.
    if (repeats(1, 6))
        return true;
    for (size_t run = 2; run <= 60; ++run)
        if (repeats(run, 3))
            return true;
    return false;
}

namespace {

// "Begin." and "begin" give the same key; a word made only of punctuation gives an empty key.
QString key(const QString& word)
{
    QString k;
    for (const QChar c : word)
        if (c.isLetterOrNumber())
            k += c.toLower();
    return k;
}

// One space-separated word and the index of the segment it came from, so keepWords can rebuild
// each segment.
struct Word {
    qsizetype segment;
    QString text;
};

// Words [a, a + run) and [b, b + run) alike, without case and punctuation.
bool sameRun(const QList<Word>& words, qsizetype a, qsizetype b, qsizetype run)
{
    for (qsizetype k = 0; k < run; ++k) {
        const QString ka = key(words[a + k].text);
        // An empty key never matches, so punctuation-only words never form a repeated run.
        if (ka.isEmpty() || ka != key(words[b + k].text))
            return false;
    }
    return true;
}

// The segments with the dropped words taken out: a segment that loses all
// its words goes; one that loses some keeps the rest with its times.
QList<SpeechSegment> keepWords(const QList<SpeechSegment>& segments, const QList<Word>& words,
                               const std::vector<bool>& dropped)
{
    QList<SpeechSegment> result;
    for (qsizetype s = 0; s < segments.size(); ++s) {
        QStringList kept;
        int total = 0;
        // Every word is scanned for each segment, so the cost is segments times words.
        for (qsizetype w = 0; w < words.size(); ++w)
            if (words[w].segment == s) {
                ++total;
                if (!dropped[size_t(w)])
                    kept << words[w].text;
            }
        // A segment with nothing dropped is copied whole, times included. A segment with no words
        // holds only spaces, so its trimmed text is empty and it is left out.
        if (total == 0 || kept.size() == total) {
            if (total > 0 || !segments[s].text.trimmed().isEmpty())
                result.append(segments[s]);
            continue;
        }
        if (kept.isEmpty())
            continue;
        // The copy keeps its start and end samples and its other fields; only the text is rebuilt,
        // from the kept words joined by single spaces.
        SpeechSegment seg = segments[s];
        // Segments carry their leading space; keep it.
        seg.text = (segments[s].text.startsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString()) + kept.join(QLatin1Char(' '));
        result.append(seg);
    }
    return result;
}

// The split is on single spaces, with empty parts skipped, so runs of spaces make no words; other
// whitespace stays inside a word.
QList<Word> splitWords(const QList<SpeechSegment>& segments)
{
    QList<Word> words;
    for (qsizetype s = 0; s < segments.size(); ++s)
        for (const QString& w : segments[s].text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words.append({s, w});
    return words;
}

}  // namespace

QList<SpeechSegment> dropRepeats(const QList<SpeechSegment>& segments)
{
    const QList<Word> words = splitWords(segments);
    std::vector<bool> dropped(size_t(words.size()), false);
    auto same = [&](qsizetype a, qsizetype b, qsizetype run) { return sameRun(words, a, b, run); };
    qsizetype i = 0;
    // Greedy scan from left to right. At each position the shortest repeating run is tried first;
    // on a match the scan jumps past the dropped copies, otherwise it moves on by one word.
    while (i < words.size()) {
        bool found = false;
        for (qsizetype run = 1; run <= 30 && !found; ++run) {
            // At least two full copies must start at i.
            if (i + 2 * run > words.size() || !same(i, i + run, run))
                continue;
            qsizetype j = i + run;
            // j moves over every further full copy, so (j - i) / run is the number of copies.
            while (j + run <= words.size() && same(i, j, run))
                j += run;
            // A last partial copy that the guard cut short, up to the end.
            qsizetype partial = 0;
            while (j + partial < words.size() && partial < run && key(words[j + partial].text) == key(words[i + partial].text))
                ++partial;
            // Example with run 2 and words A B A B A: j stops at 4, partial is 1 and reaches the
            // end, so words 2 to 4 are dropped. With A B A B C, partial is 0, two copies are not
            // enough, and nothing is dropped.
            const bool toEnd = partial > 0 && j + partial == words.size();
            // Three copies, or two and the start of a third where the pass ended.
            if ((j - i) / run < 3 && !toEnd)
                continue;
            if (toEnd)
                j += partial;
            // The first copy stays; the others go.
            for (qsizetype k = i + run; k < j; ++k)
                dropped[size_t(k)] = true;
            // The scan resumes after the last dropped word, so a dropped copy never starts another
            // match.
            i = j;
            found = true;
        }
        if (!found)
            ++i;
    }

    return keepWords(segments, words, dropped);
}

QList<SpeechSegment> dropEcho(const QList<SpeechSegment>& segments, qint64 totalSamples)
{
    const QList<Word> words = splitWords(segments);
    const qsizetype count = words.size();
    std::vector<bool> dropped(size_t(count), false);
    bool any = false;
    qsizetype i = 0;
    while (i < count) {
        qsizetype echo = 0;
        // Runs are tried longest first, from the smaller of 30 and half the words left, down to 3;
        // the first run that qualifies wins.
        for (qsizetype run = std::min<qsizetype>(30, (count - i) / 2); run >= 3 && echo == 0; --run) {
            if (!sameRun(words, i, i + run, run))
                continue;
            // A copy's span runs from the start sample of its first word's segment to the end
            // sample of its last word's segment, so words that share a segment share its times.
            const SpeechSegment& firstStart = segments[words[i].segment];
            const SpeechSegment& firstEnd = segments[words[i + run - 1].segment];
            const SpeechSegment& copyStart = segments[words[i + run].segment];
            const SpeechSegment& copyEnd = segments[words[i + 2 * run - 1].segment];
            const qint64 first = firstEnd.endSample - firstStart.startSample;
            const qint64 copy = copyEnd.endSample - copyStart.startSample;
            constexpr qint64 tenthSecond = 1600;
            // Example: first copy 32000 samples, second 12000; 2 × 12000 < 32000, so the second
            // copy goes. A second copy ending within 1600 samples of totalSamples goes whatever
            // its length.
            if (copyEnd.endSample + tenthSecond >= totalSamples || 2 * copy < first)
                echo = run;
        }
        if (echo == 0) {
            ++i;
            continue;
        }
        for (qsizetype k = i + echo; k < i + 2 * echo; ++k)
            dropped[size_t(k)] = true;
        any = true;
        // Both copies are skipped, so the kept first copy is not checked against the words after
        // it.
        i += 2 * echo;
    }
    // When nothing is marked, the input list is returned as is, without the rebuilding keepWords
    // would do.
    return any ? keepWords(segments, words, dropped) : segments;
}

}  // namespace loopguard
