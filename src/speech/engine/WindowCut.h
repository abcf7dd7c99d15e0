#pragma once

#include "speech/engine/SpeechSegment.h"

#include <QList>
#include <vector>

// Where transcription of long audio cuts it into windows of at most 30 s
// (WhisperKitService::transcribe). The live passes cut the recording by
// rules of their own (LiveTranscript); both join their pieces with
// transcriptjoin::join.
namespace windowcut {

struct Cut {
    qsizetype words = 0;  // how many of the window's words are kept
    qint64 next = 0;      // where the next window starts
};

// Where the window [pos, end) of `audio` ends, given its words (times
// relative to `pos`). Every word kept must have audio after it inside the
// window, so its punctuation was chosen knowing what followed:
//  - after the last sentence end that has 2 s of audio after it (and lies in
//    the window's last two thirds), in the quietest 200 ms near its end;
//  - else at the quietest 200 ms between two thirds of the window and 1.5 s
//    before its end, keeping the words whose middle lies before it.
Cut choose(const std::vector<float>& audio, qint64 pos, qint64 end, const QList<SpeechSegment>& words);

}  // namespace windowcut
