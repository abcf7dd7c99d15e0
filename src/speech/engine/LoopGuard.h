#pragma once

#include "speech/engine/SpeechSegment.h"

#include <QList>
#include <vector>

// The recogniser can fall into a loop, writing the same words again and
// again ("The conference will begin. The conference will begin. The
// conference…") until its token limit: up to 220 tokens of decoding for a
// clip of two seconds, and then whisper.cpp's fallbacks decode it all again.
// The guard watches the tokens as they are chosen and ends the segment as
// soon as a run repeats itself; the copies are then dropped from the text.
namespace loopguard {

// True when the text tokens end in a run said three times in a row: a run of
// 2–60 tokens three times, or one token six times. `textTokens` holds the
// ids of text tokens only (timestamps and other special tokens left out).
bool endsInLoop(const std::vector<int>& textTokens);

// Drops the repeated copies of a loop from a pass's segments: wherever a run
// of 1–30 words (compared without case and punctuation) follows itself at
// least twice more (or once more and then in part up to the end of the pass,
// where the guard stopped it), only its first copy is kept. A segment that loses all
// its words is dropped; one that loses some keeps the rest with its times.
// Used only on passes the guard stopped: a phrase said twice on purpose is
// left alone.
QList<SpeechSegment> dropRepeats(const QList<SpeechSegment>& segments);

// The recogniser can also write a phrase a second time straight after itself
// and stop, on short audio in a fitted encoder window: "And so my fellow
// Americans. And so my fellow Americans." for the first 3.6 s of a speech
// whose next words start there, "Please send the report to me." twice for a
// 2 s sentence with quiet after it (measured with tiny.en). No loop for the
// guard to see: two copies only. A run of three or more words followed at
// once by itself loses its second copy when that copy cannot be speech by its
// times: it runs to the end of the `totalSamples` given (the decoder filled
// the window's end) or takes less than half the first copy's time. A
// sentence said twice at an even pace in the middle of a dictation stays.
QList<SpeechSegment> dropEcho(const QList<SpeechSegment>& segments, qint64 totalSamples);

}  // namespace loopguard
