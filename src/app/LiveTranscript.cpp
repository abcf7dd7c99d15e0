/*
 * Folds each live pass into the settled transcript. addPass keeps a pass only when it starts at
 * the committed point, compares its segments by key() with the previous pass's tentative ones, and
 * commits the agreeing prefix (or the whole prefix once too much audio is uncommitted). It then
 * moves the committed end to a quiet point, and keeps the rest as tentative for the next pass to
 * confirm.
 */
#include "app/LiveTranscript.h"

#include "speech/engine/AudioLevels.h"
#include "speech/text/TranscriptJoin.h"

#include <QStringList>

namespace {

// Keeps lowercased letters and digits and turns whitespace between words into single spaces, so
// "Hello, World!" and "hello world" give the same key.
QString key(const QString& text)
{
    QString k;
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            k += c.toLower();
        else if (c.isSpace() && !k.isEmpty() && !k.endsWith(QLatin1Char(' ')))
            k += QLatin1Char(' ');
    }
    return k.trimmed();
}

// Segments of one pass follow each other as the recogniser wrote them.
QString joined(const QList<SpeechSegment>& segments)
{
    QStringList texts;
    for (const SpeechSegment& s : segments)
        texts << s.text.trimmed();
    return texts.join(QLatin1Char(' '));
}

}  // namespace

void LiveTranscript::addPass(qint64 from, qint64 to, const QList<SpeechSegment>& segments,
                             const std::vector<float>& recording)
{
    // A pass begun before the last commit would misalign its segment indices with m_tentative.
    if (from != m_committedEnd)
        return;
    ++m_passes;
    QList<SpeechSegment> current;
    for (const SpeechSegment& s : segments) {
        if (key(s.text).isEmpty())
            continue;  // markers and blanks take no part in agreeing
        current.append({s.text, from + s.startSample, from + s.endSample});
    }

    const bool force = to - m_committedEnd > forceSamples;
    qsizetype commit = 0;
    // Only a prefix commits: it stops at the first disagreeing or too-late segment, and the pass's
    // last segment is never committed.
    for (qsizetype i = 0; i + 1 < current.size(); ++i) {
        if (current[i].endSample > to - marginSamples)
            break;
        const bool agreed = i < m_tentative.size() && key(m_tentative[i].text) == key(current[i].text);
        if (!agreed && !force)
            break;
        commit = i + 1;
    }

    if (commit > 0) {
        m_committedText = transcriptjoin::join(m_committedText, joined(current.mid(0, commit)));
        const qint64 end = current[commit - 1].endSample;
        qint64 cut = end;
        // Without the audio up to `to` the cut stays at the segment's rough end.
        if (qint64(recording.size()) >= to) {
            // Segment times are rough: the cut goes to the quietest 200 ms
            // from just before the segment's end to 0.4 s after it.
            cut = audiolevels::quietestPoint(recording, end - 1600, std::min(end + 6400, to));
        }
        // The clamp stops the committed end from moving backwards or past the pass's end.
        m_committedEnd = std::clamp(cut, m_committedEnd, to);
    }
    m_tentative = current.mid(commit);
    m_passEnd = to;
}

QString LiveTranscript::tentativeText() const
{
    return joined(m_tentative);
}

QString LiveTranscript::displayText() const
{
    return transcriptjoin::join(m_committedText, tentativeText());
}
