#pragma once

#include <QString>

// Joining the texts of consecutive stretches of one recording, so that the
// place where the audio was cut does not show in the result. Pure functions,
// safe from any thread.
namespace transcriptjoin {

// `before` + one space + `after`, mended at the join:
//  - words at the start of `after` that repeat the last words of `before`
//    (the same speech heard on both sides of the cut) appear once, as
//    `after` has them: one to four words, compared without case and
//    punctuation; a single repeated word only when it has at least five
//    letters ("that that" stays);
//  - a full stop that ends `before` goes when `after` goes on in lower case:
//    the recogniser closes every clip with one, but the words after the cut
//    say the sentence went on.
// Either side may be empty (then the other is returned, trimmed).
QString join(const QString& before, const QString& after);

// Context for decoding the audio after `text`: its last `maxChars`
// characters, starting at a word. With `openEnded`, a final full stop is
// left out, so the decoder does not take the cut for a sentence end.
QString promptFrom(const QString& text, bool openEnded, int maxChars = 200);

}  // namespace transcriptjoin
