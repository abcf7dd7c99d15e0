#pragma once

#include <QString>
#include <QStringList>

// Joining the texts of consecutive stretches of one recording, so that the
// place where the audio was cut does not show in the result. Pure functions,
// safe from any thread.
namespace transcriptjoin {

// `before` + one space + `after`, mended at the join:
//  - words at the start of `after` that repeat the last words of `before`
//    (the same speech heard on both sides of the cut) appear once, as
//    `after` has them: one to eight words, compared without case and
//    punctuation; a single repeated word only when it has at least five
//    letters ("that that" stays);
//  - `before` is settled text: its last words were decoded with audio after
//    them, so a sentence end there stands, and `after` (decoded from the cut
//    with `before` as context, which can make it go on in lower case)
//    starts with a capital after one; with no sentence end, a capitalised
//    everyday word that starts `after` goes to lower case (the recogniser
//    starts every clip as a sentence); so does any capitalised word that
//    `heardInContext` has in lower case at the same place: the words after
//    the cut as a pass that heard them mid-sentence wrote them ("…Americans
//    ask not", then "Ask not what…" from the cut).
// Either side may be empty (then the other is returned, trimmed).
QString join(const QString& before, const QString& after, const QStringList& heardInContext = {});

// Context for decoding the audio after `text`: its last `maxChars`
// characters, starting at a word.
QString promptFrom(const QString& text, int maxChars = 200);

}  // namespace transcriptjoin
