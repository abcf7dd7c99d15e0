#pragma once

#include "speech/engine/SpeechSegment.h"

#include <QList>
#include <QString>
#include <vector>

// What the live passes of one recording have settled. Each live pass decodes
// the audio from the end of the settled text to the end of the recording so
// far and answers its words with their times. Words are settled (and never
// decoded again) when
//   - an earlier pass, over at least half a second less audio, said the
//     same words in the same order after the settled point (compared
//     without case and punctuation): passes come as fast as the engine
//     allows, and two passes a few tenths of a second apart hear the end of
//     the audio too much alike to vouch for each other,
//   - they are not the pass's last word, and
//   - at least a second of audio follows them in the pass, so the recogniser
//     knew what came next when it chose their punctuation;
// and only up to a boundary between two words where the audio is quiet for
// 100 ms (a pause; longer than the closure before a consonant), so the next
// pass does not start inside a word. The cut goes to the middle of the
// quietest 100 ms from 0.1 s before the first word's end to 0.1 s after the
// second word's start. When more than 25 s
// is still unsettled, agreement and quiet are waived so the next pass fits
// the engine's 30 s window.
//
// Plain data on the main thread; times are sample indices of the recording.
class LiveTranscript {
public:
    static constexpr qint64 marginSamples = 16000;  // audio that must follow a settled word
    static constexpr qint64 forceSamples = 400000;  // 25 s unsettled: settle without agreement
    static constexpr qint64 agreeGapSamples = 12000;  // the agreeing pass heard at least this much less

    void reset() { *this = LiveTranscript(); }

    // The result of a pass over samples [from, to) of the recording; word
    // times are relative to `from`. `recording` (the samples so far) places
    // the cut; when it is shorter than `to` (tests), every boundary counts as
    // quiet and the cut goes midway between the words. A pass that does not
    // start at the settled point (it began before a commit) is ignored.
    void addPass(qint64 from, qint64 to, const QList<SpeechSegment>& words, const std::vector<float>& recording);

    // At the key release no second pass will come to agree with the last
    // one: its words are settled by the other rules alone (a second of audio
    // after them, not its last word, a quiet boundary), so the decode after
    // the release covers only the audio the live passes have not heard well.
    void settleLastPass(const std::vector<float>& recording);

    // Words the pass before heard right after the cut that the audio after
    // the cut no longer holds: the recogniser's times put the cut behind
    // them ("…can do for | you. Ask what…", then "ask what you…" from the
    // cut). How many of `heardBefore` (the words after the cut, as the pass
    // that placed it heard them) to add to the settled text, given the first
    // words heard from the cut on: 1 to 4 when the new words go on with
    // heardBefore's second to fifth word for two words (or for one word of
    // four letters or more that heardBefore ends with), else 0. A word cut
    // short ("lead" for "leader") or a longer word spelt a little
    // differently counts as heard alike.
    // The same word, case and punctuation aside (never two empty ones).
    static bool sameWord(const QString& a, const QString& b);

    static qsizetype wordsLeftBehind(const QStringList& heardBefore, const QStringList& heardAfter);

    // The final join: the text settled before the release (`settled`, raw,
    // with its afterCut() and cutContext() as they were then) and the tail
    // decoded after it, as one raw text. Words heard right after the cut
    // that the tail does not start with were behind the cut and are added
    // (wordsLeftBehind); a first tail word that repeats the last settled word
    // is dropped (its end reached past the cut). A blank tail leaves the
    // settled text as it is. The tail is the recogniser's own text (not
    // cleaned): its silence markers are left out.
    static QString joinTail(const QString& settled, const QStringList& afterCut, const QStringList& cutContext,
                            const QString& rawTail);

    QString committedText() const { return m_committedText; }  // raw recogniser text
    qint64 committedEnd() const { return m_committedEnd; }
    QString tentativeText() const;  // the last pass's words after the settled ones
    QString displayText() const;    // settled + tentative
    // The words after the cut as the pass that placed it heard them; empty
    // once a later pass has started from that cut.
    QStringList afterCut() const { return m_afterCut; }
    // The same words, kept until the next cut: how the recogniser wrote them
    // mid-sentence, for the case of the text decoded from the cut.
    QStringList cutContext() const { return m_cutContext; }
    qint64 passEnd() const { return m_passEnd; }  // end of the audio the last pass saw
    int passes() const { return m_passes; }

private:
    // Settles the first `candidates` words of `words` (absolute times) up to
    // the last quiet boundary among them; the rest stay tentative.
    void settle(const QList<SpeechSegment>& words, qsizetype candidates, bool force,
                const std::vector<float>& recording, qint64 to);

    QString m_committedText;
    qint64 m_committedEnd = 0;
    QList<SpeechSegment> m_tentative;  // absolute times
    // The passes since the last cut (their end and their words after it),
    // oldest first: the ones a new pass may agree with.
    struct HeardPass {
        qint64 end = 0;
        QList<SpeechSegment> words;
    };
    QList<HeardPass> m_heard;
    QStringList m_afterCut;
    QStringList m_cutContext;
    qint64 m_passEnd = 0;
    int m_passes = 0;
};
