#pragma once

#include "speech/engine/SpeechSegment.h"

#include <QList>
#include <QString>
#include <vector>

// What the live passes of one recording have settled. Each live pass decodes
// the audio from the end of the committed text to the end of the recording so
// far. A segment is committed (and never decoded again) when
//   - the pass before said the same (the same words in the same place among
//     the segments after the committed point; case and punctuation aside),
//   - it is not the pass's last segment, and
//   - at least a second of audio follows it in the pass, so the recogniser
//     knew what came next when it chose its punctuation.
// Committed segments end at a pause: the audio is cut at the quietest 200 ms
// from 0.1 s before the segment's end to 0.4 s after it. When more than 25 s is still uncommitted, the
// agreement is waived so the next pass fits the engine's 30 s window.
//
// Plain data on the main thread; times are sample indices of the recording.
class LiveTranscript {
public:
    static constexpr qint64 marginSamples = 16000;  // audio that must follow a committed segment
    static constexpr qint64 forceSamples = 400000;  // 25 s uncommitted: commit without agreement

    void reset() { *this = LiveTranscript(); }

    // The result of a pass over samples [from, to) of the recording; segment
    // times are relative to `from`. `recording` (may be shorter than `to`,
    // e.g. empty in tests) places the cut in the pause after a committed
    // segment. A pass that does not start at the committed point (it began
    // before a commit) is ignored.
    void addPass(qint64 from, qint64 to, const QList<SpeechSegment>& segments, const std::vector<float>& recording);

    QString committedText() const { return m_committedText; }  // raw recogniser text
    qint64 committedEnd() const { return m_committedEnd; }
    QString tentativeText() const;  // the last pass's segments after the committed ones
    QString displayText() const;    // committed + tentative
    qint64 passEnd() const { return m_passEnd; }  // end of the audio the last pass saw
    int passes() const { return m_passes; }

private:
    QString m_committedText;
    qint64 m_committedEnd = 0;
    QList<SpeechSegment> m_tentative;  // absolute times
    qint64 m_passEnd = 0;
    int m_passes = 0;
};
