#include "speech/engine/WindowCut.h"

#include "speech/engine/AudioLevels.h"

#include <QRegularExpression>
#include <algorithm>

namespace windowcut {

Cut choose(const std::vector<float>& audio, qint64 pos, qint64 end, const QList<SpeechSegment>& words)
{
    const qint64 length = end - pos;
    if (words.isEmpty())
        return {0, end};  // nothing said in this window
    const qint64 margin = std::min<qint64>(32000, length / 5);
    const qint64 minimum = length / 3;
    static const QRegularExpression sentenceEnd(QStringLiteral("[.?!][\"')\\]]*\\s*$"));
    for (qsizetype i = words.size() - 2; i >= 0; --i) {
        const qint64 e = words[i].endSample;
        if (e > length - margin || e < minimum)
            continue;
        if (!sentenceEnd.match(words[i].text).hasMatch())
            continue;
        const qint64 next = audiolevels::quietestPoint(audio, pos + e - 1600, std::min(pos + e + 6400, words[i + 1].startSample + pos + 1600));
        return {i + 1, std::max(next, pos + e - 1600)};
    }
    // Word times are rough (a word next to a pause often claims part of
    // it), so a word belongs before the cut when its middle does.
    const qint64 cut = audiolevels::quietestPoint(audio, pos + length * 2 / 3, end - std::min<qint64>(24000, margin));
    qsizetype kept = 0;
    while (kept < words.size() && pos + (words[kept].startSample + words[kept].endSample) / 2 < cut)
        ++kept;
    if (kept == 0)
        return {words.size(), end};
    return {kept, cut};
}

}  // namespace windowcut
