#include "speech/engine/LiveTranscript.h"

#include "speech/engine/AudioLevels.h"
#include "speech/text/SpacingCleanup.h"
#include "speech/text/TranscriptJoin.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

QString key(const QString& text)
{
    QString k;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            k += c.toLower();
    return k;
}

// Markers such as "[BLANK_AUDIO]" or "(music)" are no words.
bool isWord(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("^\\s*[\\[(*].*[\\])*]\\s*$"));
    return !key(text).isEmpty() && !marker.match(text).hasMatch();
}

// Words of one pass follow each other as the recogniser wrote them: each
// carries its own leading space.
QString joined(const QList<SpeechSegment>& words)
{
    QString text;
    for (const SpeechSegment& w : words)
        text += w.text;
    return text.simplified();
}

// 20 ms frames of [from, to) that stand out from the room.
int voicedFrames(const std::vector<float>& recording, qint64 from, qint64 to, const audiolevels::Loudness& scale)
{
    int voiced = 0;
    for (qint64 f = std::max<qint64>(0, from); f + audiolevels::frameSamples <= to; f += audiolevels::frameSamples)
        if (!audiolevels::isQuiet(recording, f, f + audiolevels::frameSamples, scale))
            ++voiced;
    return voiced;
}

// The recogniser stuck in a loop ("ask, ask, ask, ask", "And so my fellow
// Americans. And so my fellow Americans. And so…"): a run of one to four
// words said three times in a row.
bool loops(const QList<SpeechSegment>& words)
{
    for (qsizetype n = 1; n <= 4; ++n)
        for (qsizetype i = 0; i + 3 * n <= words.size(); ++i) {
            bool same = true;
            for (qsizetype k = 0; k < 2 * n && same; ++k)
                same = key(words[i + k].text) == key(words[i + k + n].text);
            if (same)
                return true;
        }
    return false;
}

// Two hearings of one word: the same, one cut short ("lead" for "leader", a
// pass that ends inside the word), or a longer word spelt a little
// differently ("weasles").
bool heardAlike(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const qsizetype shorter = std::min(a.size(), b.size());
    if (shorter >= 3 && (a.startsWith(b) || b.startsWith(a)))
        return true;
    if (shorter < 6 || a.size() - b.size() > 1 || b.size() - a.size() > 1)
        return false;
    // Edit distance of at most 2.
    std::vector<qsizetype> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()] <= 2;
}

QString lastWord(const QString& text)
{
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    return text.mid(space + 1);
}

}  // namespace

void LiveTranscript::addPass(qint64 from, qint64 to, const QList<SpeechSegment>& words,
                             const std::vector<float>& recording)
{
    if (from != m_committedEnd)
        return;
    QList<SpeechSegment> current;
    for (const SpeechSegment& w : words)
        if (isWord(w.text))
            current.append({w.text, from + w.startSample, from + w.endSample});
    // A pass that loops is no evidence of anything: neither shown nor agreed with.
    if (loops(current))
        return;
    ++m_passes;
    // The first pass from a new cut: words heard just after the cut before
    // that this pass does not hear were behind the cut after all.
    if (!m_afterCut.isEmpty()) {
        QStringList heard;
        for (const SpeechSegment& w : current)
            heard << w.text;
        if (const qsizetype behind = wordsLeftBehind(m_afterCut, heard); behind > 0) {
            m_committedText = transcriptjoin::join(m_committedText, m_afterCut.mid(0, behind).join(QLatin1Char(' ')));
            m_cutContext = m_cutContext.mid(behind);
            if (m_tentative.size() >= behind)
                m_tentative = m_tentative.mid(behind);
            for (HeardPass& pass : m_heard)
                if (pass.words.size() >= behind)
                    pass.words = pass.words.mid(behind);
        }
        m_afterCut.clear();
    }
    // The last settled word heard again right at the cut (its end reached
    // past the cut): once is enough.
    if (!current.isEmpty() && !m_committedText.isEmpty() && current.first().startSample - from < 4800
        && key(current.first().text) == key(lastWord(m_committedText)))
        current.removeFirst();

    const bool force = to - m_committedEnd > forceSamples;
    // The newest pass that heard at least half a second less.
    const QList<SpeechSegment>* earlier = nullptr;
    for (auto it = m_heard.crbegin(); it != m_heard.crend() && !earlier; ++it)
        if (it->end <= to - agreeGapSamples)
            earlier = &it->words;
    // Words that may be settled: agreed (unless forced), not the last one,
    // with a second of audio after them.
    qsizetype candidates = 0;
    while (candidates + 1 < current.size() && current[candidates].endSample <= to - marginSamples
           && (force || (earlier && candidates < earlier->size()
                         && key((*earlier)[candidates].text) == key(current[candidates].text))))
        ++candidates;

    const qint64 cutBefore = m_committedEnd;
    settle(current, candidates, force, recording, to);
    if (m_committedEnd != cutBefore)
        m_heard.clear();  // earlier passes began before the new cut
    m_heard.append({to, m_tentative});
    if (m_heard.size() > 16)
        m_heard.removeFirst();
}

void LiveTranscript::settleLastPass(const std::vector<float>& recording)
{
    if (m_tentative.isEmpty())
        return;
    const qint64 to = m_passEnd;
    qsizetype candidates = 0;
    while (candidates + 1 < m_tentative.size() && m_tentative[candidates].endSample <= to - marginSamples)
        ++candidates;
    const QList<SpeechSegment> words = m_tentative;
    settle(words, candidates, false, recording, to);
}

void LiveTranscript::settle(const QList<SpeechSegment>& current, qsizetype candidates, bool force,
                            const std::vector<float>& recording, qint64 to)
{
    // The last boundary among them where the audio goes quiet.
    const bool haveAudio = qint64(recording.size()) >= to;
    const audiolevels::Loudness scale = haveAudio ? audiolevels::loudness(recording) : audiolevels::Loudness{};
    qsizetype settle = 0;
    qint64 cut = 0;
    for (qsizetype i = candidates; i >= 1 && settle == 0; --i) {
        const SpeechSegment& before = current[i - 1];
        const SpeechSegment& after = current[i];
        // Around the boundary the recogniser gives. Its times are rough (a
        // few tenths of a second early or late), so the quiet decides, and no
        // quiet there means the words run together: no cut. Up to 0.35 s
        // either side, but only where this boundary is nearer than the
        // boundaries before and after it, so a pause is never taken for the
        // one between the neighbouring words.
        const auto boundary = [&](qsizetype k) { return (current[k - 1].endSample + current[k].startSample) / 2; };
        const qint64 here = boundary(i);
        qint64 left = std::max(m_committedEnd, std::min(before.endSample, here) - 5600);
        if (i >= 2)
            left = std::max(left, (boundary(i - 1) + here) / 2);
        qint64 right = std::max(after.startSample, here) + 5600;
        if (i + 1 < current.size())
            right = std::min(right, (here + boundary(i + 1)) / 2);
        right = std::max(right, left + 1600);
        if (!haveAudio) {
            settle = i;
            cut = (before.endSample + after.startSample) / 2;
            break;
        }
        // 100 ms of quiet: longer than the closure before a consonant inside
        // a word, as long as the shortest pause between words.
        const qint64 point = audiolevels::quietestPoint(recording, left, right, 5);
        // The recogniser's times can put a word early, e.g. the first word
        // into the room tone before it: a cut there would leave the word to
        // the next pass as well. The last settled word must have been heard
        // before the cut (60 ms of voice).
        const bool wordBeforeCut = voicedFrames(recording, std::max(m_committedEnd, before.startSample), point - 800, scale) >= 3;
        if (force || (wordBeforeCut && audiolevels::isQuiet(recording, point - 800, point + 800, scale))) {
            settle = i;
            // The start of the quiet: the next word's first sound (often
            // faint, as in "name") stays whole for the next pass.
            cut = force ? point : point - 800;
        }
    }

    if (settle > 0) {
        m_committedText = transcriptjoin::join(m_committedText, joined(current.mid(0, settle)), m_cutContext);
        m_committedEnd = std::clamp(cut, m_committedEnd, to);
        m_afterCut.clear();
        for (const SpeechSegment& w : current.mid(settle))
            m_afterCut << w.text.trimmed();
        m_cutContext = m_afterCut;
    }
    m_tentative = current.mid(settle);
    m_passEnd = to;
}

bool LiveTranscript::sameWord(const QString& a, const QString& b)
{
    const QString k = key(a);
    return !k.isEmpty() && k == key(b);
}

qsizetype LiveTranscript::wordsLeftBehind(const QStringList& heardBefore, const QStringList& heardAfter)
{
    QStringList before, after;
    for (const QString& w : heardBefore)
        if (!key(w).isEmpty())
            before << key(w);
    for (const QString& w : heardAfter)
        if (!key(w).isEmpty())
            after << key(w);
    if (after.size() < 2 || before.isEmpty() || heardAlike(after[0], before[0]))
        return 0;
    // The next pass goes on with the placing pass's second to fifth word for
    // two words; when the placing pass ends there, one word of four letters
    // or more will do.
    for (qsizetype skip = 1; skip <= 4 && skip < before.size(); ++skip) {
        if (!heardAlike(before[skip], after[0]))
            continue;
        if (skip + 1 < before.size() ? heardAlike(before[skip + 1], after[1]) : before[skip].size() >= 4)
            return skip;
    }
    return 0;
}

QString LiveTranscript::joinTail(const QString& settledText, const QStringList& afterCut,
                                 const QStringList& cutContext, const QString& rawTail)
{
    // The tail comes as the recogniser wrote it (the joined text is cleaned
    // once, afterwards): a silence marker is no word, and would stand
    // between a sentence end and the capital of the word after it.
    QString tail = rawTail;
    tail.remove(QLatin1String(silenceMarker));
    // A blank tail leaves the settled text as it is. Words heard right
    // after the last cut that the tail does not start with were behind it.
    QString settled = settledText;
    QStringList context = cutContext;
    if (const qsizetype behind = wordsLeftBehind(afterCut, tail.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        behind > 0) {
        settled = transcriptjoin::join(settled, afterCut.mid(0, behind).join(QLatin1Char(' ')));
        context = context.mid(behind);
    }
    // The tail decoded from the cut can hear the last settled word again
    // (its end reached past the cut): once is enough, however short it is.
    QString tailText = tail.trimmed();
    if (!settled.isEmpty()) {
        const qsizetype space = tailText.indexOf(QLatin1Char(' '));
        const QString first = space < 0 ? tailText : tailText.left(space);
        if (sameWord(first, settled.mid(settled.lastIndexOf(QLatin1Char(' ')) + 1)))
            tailText = space < 0 ? QString() : tailText.mid(space + 1);
    }
    return tail.trimmed().isEmpty() ? settledText : transcriptjoin::join(settled, tailText, context);
}

QString LiveTranscript::tentativeText() const
{
    return joined(m_tentative);
}

QString LiveTranscript::displayText() const
{
    return transcriptjoin::join(m_committedText, tentativeText(), m_cutContext);
}
