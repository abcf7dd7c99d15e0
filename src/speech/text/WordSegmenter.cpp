/*
 * Splits run-together English words in text, one token at a time. splitJammedWords cuts the text
 * at spaces and hands each token to appendToken. appendToken strips the surrounding punctuation
 * with locateStripped, cuts off a contraction ending and lower-cases the body, then leaves it
 * alone unless it is pure a-z, at least minimumTokenLength long and in neither vocabulary.
 * segmentAscii finds the best cover of such a body by known words, and appendRestored writes those
 * words back with the body's capitals. Where isSimple holds, each UTF-16 unit is treated as one
 * character; otherwise characterBoundaries supplies the character offsets.
 */
#include "speech/text/WordSegmenter.h"

#include "speech/text/Characters.h"
#include "speech/text/Lexicon.h"
#include "speech/text/WordLists.h"

#include <QChar>
#include <QVarLengthArray>

#include <string>

using wendra::text::Boundaries;
using wendra::text::characterBoundaries;
using wendra::text::codePointAt;
using wendra::text::isSimple;

namespace WordSegmenter {

namespace {

// A lower-case word the vocabulary could know: ASCII a-z only. Every known
// word, and every stem the morphology rules derive, is made of these, so any
// other character rules a word (and every split of it) out.
bool isLowerAsciiWord(QStringView w)
{
    // An empty view passes, as there is nothing here to reject.
    for (QChar c : w)
        if (c.unicode() < u'a' || c.unicode() > u'z')
            return false;
    return true;
}

// Narrows each UTF-16 unit to one byte; every caller passes only views that passed
// isLowerAsciiWord, so no unit loses bits.
std::string toAscii(QStringView w)
{
    std::string out(size_t(w.size()), '\0');
    for (qsizetype i = 0; i < w.size(); ++i)
        out[size_t(i)] = char(w.at(i).unicode());
    return out;
}

bool isLetterOrNumber(char32_t cp)
{
    return QChar::isLetterOrNumber(cp);
}

// Offsets (UTF-16) where the stripped part of a token starts and ends: the
// first character that is a letter or number, and the end of the last one.
// Both are token.size() when the token has none.
struct Stripped {
    qsizetype begin;
    qsizetype end;
};

// Example: "(Hello!)" gives {1, 6} and "..." gives {3, 3}. The slow path tests each character by
// the code point at its first offset.
Stripped locateStripped(QStringView token)
{
    if (isSimple(token)) {
        qsizetype b = 0;
        while (b < token.size() && !token.at(b).isLetterOrNumber())
            ++b;
        if (b == token.size())
            return {b, b};
        qsizetype e = token.size();
        // Cannot run below b, since a letter or number stands there.
        while (!token.at(e - 1).isLetterOrNumber())
            --e;
        return {b, e};
    }
    const Boundaries cuts = characterBoundaries(token);
    // The cuts are read as the start of each character plus one closing offset, so n counts
    // characters and cuts[last + 1] is the end of the last one.
    const qsizetype n = cuts.size() - 1;
    qsizetype first = 0;
    while (first < n && !isLetterOrNumber(codePointAt(token, cuts[first])))
        ++first;
    if (first == n)
        return {token.size(), token.size()};
    qsizetype last = n - 1;
    while (!isLetterOrNumber(codePointAt(token, cuts[last])))
        --last;
    return {cuts[first], cuts[last + 1]};
}

// Offset where the last k characters of s begin (0 if s has fewer).
qsizetype lastCharactersStart(QStringView s, qsizetype k)
{
    // Example: s = "thankyou" with k = 2 gives 6.
    if (isSimple(s))
        return std::max<qsizetype>(0, s.size() - k);
    const Boundaries cuts = characterBoundaries(s);
    const qsizetype n = cuts.size() - 1;
    return k >= n ? 0 : cuts[n - k];
}

// Length in characters of an ending whose characters are single UTF-16 units.
qsizetype endingMatch(QStringView lowered, QStringView ending)
{
    // Counts the units of the ending; each is one character, so this is also its length in
    // characters, e.g. "'t" at the end of "don't" gives 2.
    if (!lowered.endsWith(ending))
        return 0;
    // The units must also be whole characters of the lowered token: a mark
    // or prepended sign glued to them makes them a different character.
    if (!isSimple(lowered)) {
        const Boundaries cuts = characterBoundaries(lowered);
        const qsizetype n = cuts.size() - 1;
        if (n < ending.size())
            return 0;
        // Each of the last ending.size() characters must start at its own unit; a character that
        // begins before the ending and takes in its first unit shifts a cut and fails the match.
        for (qsizetype j = 0; j < ending.size(); ++j)
            if (cuts[n - ending.size() + j] != lowered.size() - ending.size() + j)
                return 0;
    }
    return ending.size();
}

// Upper-case test of one character: its base code point.
bool isUpperCharacter(QStringView s, qsizetype at)
{
    return QChar::isUpper(codePointAt(s, at));
}

bool known(std::string_view w)
{
    return knownWords().contains(w);
}

// Rules 4 to 6 of the known-word test share their three stem tests.
bool stemIsKnown(std::string_view s)
{
    // Examples: "mak" (from "making") passes as "make" through the added e, and "runn" (from
    // "running") passes as "run" through the doubled last letter, which needs a stem of three or
    // more letters.
    if (known(s))
        return true;
    std::string withE(s);
    withE += 'e';
    if (known(withE))
        return true;
    const size_t n = s.size();
    return n >= 3 && s[n - 1] == s[n - 2] && known(s.substr(0, n - 1));
}

bool endsWith(std::string_view w, std::string_view tail)
{
    return w.size() >= tail.size() && w.substr(w.size() - tail.size()) == tail;
}

// Plural examples: "cats" passes through "cat", "boxes" through "box" by way of "boxe", and
// "cities" through "city" by way of "citie". A four-letter word gets only the plural test. "ing"
// needs six letters, so its stem keeps at least three; "ed", "er" and "ly" need five.
bool isKnownAscii(std::string_view w)
{
    const size_t n = w.size();
    if (known(w))
        return true;
    if (n >= 4 && endsWith(w, "s") && !endsWith(w, "ss")) {
        const std::string_view b = w.substr(0, n - 1);
        if (known(b))
            return true;
        if (endsWith(b, "e") && known(b.substr(0, b.size() - 1)))
            return true;
        if (endsWith(b, "ie")) {
            std::string y(b.substr(0, b.size() - 2));
            y += 'y';
            if (known(y))
                return true;
        }
    }
    if (n == 4)
        return false;
    if (n >= 6 && endsWith(w, "ing") && stemIsKnown(w.substr(0, n - 3)))
        return true;
    if (n >= 5 && endsWith(w, "ed") && stemIsKnown(w.substr(0, n - 2)))
        return true;
    if (n >= 5 && endsWith(w, "er") && stemIsKnown(w.substr(0, n - 2)))
        return true;
    if (n >= 5 && endsWith(w, "ly") && known(w.substr(0, n - 2)))
        return true;
    return false;
}

// Segmentation search over a lower-case ASCII string; returns the start of
// every word in reading order, or nothing when it cannot be covered by at
// least two accepted words.
std::optional<QVarLengthArray<qsizetype, 16>> segmentAscii(std::string_view w)
{
    // Dynamic programming over prefixes: score[i] is the best total for covering the first i
    // letters (kNone while no cover exists), and from[i] is where the last word of that cover
    // starts. A word scores len squared plus its frequency bonus, so a six-letter word (36) beats
    // two three-letter words (9 + 9), unless both are high-frequency words, which reach 18 + 24 =
    // 42.
    const qsizetype n = qsizetype(w.size());
    constexpr int kNone = -1;
    QVarLengthArray<int, 64> score(n + 1);
    QVarLengthArray<qsizetype, 64> from(n + 1);
    std::fill(score.begin(), score.end(), kNone);
    score[0] = 0;
    for (qsizetype i = 1; i <= n; ++i) {
        // Caps each candidate at maximumWordLength, so each end position tries at most 15 starts.
        const qsizetype maxLen = std::min<qsizetype>(i, maximumWordLength);
        for (qsizetype len = 1; len <= maxLen; ++len) {
            const qsizetype s = i - len;
            if (score[s] == kNone)
                continue;
            const std::string_view word = w.substr(size_t(s), size_t(len));
            if (!isKnownAscii(word))
                continue;
            int value = int(len * len);
            if (highFreqWords().contains(word))
                value += highFreqBonus;
            else if (midFreqWords().contains(word))
                value += midFreqBonus;
            // The strict > keeps the first candidate on a tie; len rises in this loop, so that is
            // the cover with the shorter last word.
            if (score[i] == kNone || score[s] + value > score[i]) {
                score[i] = score[s] + value;
                from[i] = s;
            }
        }
    }
    if (score[n] == kNone)
        return std::nullopt;
    QVarLengthArray<qsizetype, 16> starts;
    // Walks back through from[] starting at the end; from[0] is never read, because the loop stops
    // at 0.
    for (qsizetype at = n; at > 0; at = from[at])
        starts.append(from[at]);
    // A single word covering everything is not a split; an empty w also ends here, with no starts
    // at all.
    if (starts.size() < 2)
        return std::nullopt;
    std::reverse(starts.begin(), starts.end());
    return starts;
}

// restoreCase over ASCII words given as cut points of the lower-cased body.
void appendRestored(QString& out, QStringView original, std::string_view lower,
                    const QVarLengthArray<qsizetype, 16>& starts)
{
    // k walks the body's characters in step with the letters of lower, and k < originalCount stops
    // it from reading past a body with fewer characters. An upper-case character is copied whole
    // as written; every other position takes the lower-case letter. So "ThankYou" with starts {0,
    // 5} becomes "Thank You".
    const bool simple = isSimple(original);
    const Boundaries cuts = simple ? Boundaries{} : characterBoundaries(original);
    const qsizetype originalCount = simple ? original.size() : cuts.size() - 1;
    qsizetype k = 0;
    for (qsizetype wi = 0; wi < starts.size(); ++wi) {
        if (wi > 0)
            out += QLatin1Char(' ');
        const qsizetype end = wi + 1 < starts.size() ? starts[wi + 1] : qsizetype(lower.size());
        for (qsizetype i = starts[wi]; i < end; ++i, ++k) {
            if (k < originalCount) {
                const qsizetype at = simple ? k : cuts[k];
                if (isUpperCharacter(original, at)) {
                    out += original.mid(at, simple ? 1 : cuts[k + 1] - at);
                    continue;
                }
            }
            out += QLatin1Char(lower[size_t(i)]);
        }
    }
}

// Splits one token (no spaces) into out, or copies it unchanged.
void appendToken(QString& out, QStringView token)
{
    if (token.size() < minimumTokenLength) {  // fewer units, fewer characters
        out += token;
        return;
    }
    // Example: "(thankyou's)" gives the stripped part "thankyou's", the body "thankyou" and the
    // ending "'s". Where "thank" and "you" are known and "thankyou" is not, the output is "(thank
    // you's)".
    const Stripped st = locateStripped(token);
    const QStringView stripped = token.mid(st.begin, st.end - st.begin);
    // The ending is cut off before lower-casing, so it comes back in its own case and with its own
    // apostrophe.
    const auto [body, ending] = splitContraction(stripped);
    // Once the a-z test below passes, lower.size() is also the letter count, as each a-z letter is
    // one unit.
    const QString lower = body.toLower();
    // Only a body made of a-z can be covered by known words; anything else
    // (digits, inner punctuation, other scripts) stays as written.
    if (lower.size() < minimumTokenLength || !isLowerAsciiWord(lower)) {
        out += token;
        return;
    }
    const std::string ascii = toAscii(lower);
    // A body that either vocabulary accepts as one word is kept whole.
    if (isKnownAscii(ascii) || lexicon::contains(ascii)) {
        out += token;
        return;
    }
    const auto starts = segmentAscii(ascii);
    if (!starts) {
        out += token;
        return;
    }
    // Reassembles the token from its leading punctuation, the restored words, the contraction
    // ending and the trailing punctuation; st.end marks the end of the stripped part, so the
    // ending is written once.
    out += token.first(st.begin);
    appendRestored(out, body, ascii, *starts);
    out += ending;
    out += token.sliced(st.end);
}

}  // namespace

// Any unit at or above 0x80 returns false before any lookup; the rest is copied into a std::string
// for the string_view lookup.
bool WordSet::contains(QStringView word) const
{
    std::string ascii;
    ascii.reserve(size_t(word.size()));
    for (QChar c : word) {
        if (c.unicode() >= 0x80)
            return false;
        ascii += char(c.unicode());
    }
    return contains(std::string_view(ascii));
}

// Each set is a function-local static, built from its list on the first call; C++ runs that
// construction once, even when the first calls come at the same time.
const WordSet& knownWords()
{
    static const WordSet set(lists::knownWords);
    return set;
}

const WordSet& highFreqWords()
{
    static const WordSet set(lists::highFreqWords);
    return set;
}

const WordSet& midFreqWords()
{
    static const WordSet set(lists::midFreqWords);
    return set;
}

const std::array<QStringView, 14>& contractionEndings()
{
    static const std::array<QStringView, 14> endings{
        u"'s", u"'m", u"'t", u"'re", u"'ve", u"'ll", u"'d",
        u"\u2019s", u"\u2019m", u"\u2019t", u"\u2019re", u"\u2019ve", u"\u2019ll", u"\u2019d",
    };
    return endings;
}

// Every piece between spaces, including the empty pieces left by doubled, leading or trailing
// spaces, goes through appendToken, which copies short pieces unchanged; so "a  b" comes back as
// "a  b". The reserve leaves room for inserted spaces.
QString splitJammedWords(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16 + 8);
    const QStringView all(text);
    qsizetype start = 0;
    while (true) {
        const qsizetype space = all.indexOf(u' ', start);
        appendToken(out, all.mid(start, (space < 0 ? all.size() : space) - start));
        if (space < 0)
            break;
        out += QLatin1Char(' ');
        start = space + 1;
    }
    return out;
}

QString leadingPunctuation(QStringView token)
{
    return token.first(locateStripped(token).begin).toString();
}

QString trailingPunctuation(QStringView token)
{
    const Stripped st = locateStripped(token);
    // A token with no letter or number has begin == end == size. The whole token is then returned
    // both here and by leadingPunctuation, while stripPunctuation gives an empty string.
    return (st.begin == st.end ? token : token.sliced(st.end)).toString();
}

QString stripPunctuation(QStringView token)
{
    const Stripped st = locateStripped(token);
    return token.mid(st.begin, st.end - st.begin).toString();
}

std::pair<QString, QString> splitContraction(QStringView token)
{
    // Matching uses a lower-cased copy, so "DON'T" finds "'t". The cut is then made by character
    // count on the token as written, since lower-casing can change the number of units. Example:
    // "Don't" gives ("Don", "'t").
    const QString lowered = token.toString().toLower();
    for (QStringView ending : contractionEndings()) {
        const qsizetype chars = endingMatch(lowered, ending);
        if (chars == 0)
            continue;
        const qsizetype cut = lastCharactersStart(token, chars);
        return {token.first(cut).toString(), token.sliced(cut).toString()};
    }
    return {token.toString(), QString()};
}

bool isKnownWord(QStringView lowerCaseWord)
{
    // The && stops before toAscii for anything but a-z.
    return isLowerAsciiWord(lowerCaseWord) && isKnownAscii(toAscii(lowerCaseWord));
}

std::optional<QStringList> segment(QStringView lowerCaseWord)
{
    // Unlike appendToken, this runs no known-word or lexicon test first; a word whose best cover
    // is itself alone still returns none, through segmentAscii.
    if (!isLowerAsciiWord(lowerCaseWord))
        return std::nullopt;
    const std::string ascii = toAscii(lowerCaseWord);
    const auto starts = segmentAscii(ascii);
    if (!starts)
        return std::nullopt;
    QStringList words;
    for (qsizetype i = 0; i < starts->size(); ++i) {
        // The starts index ascii, which has one byte per unit of lowerCaseWord, so they slice the
        // view directly.
        const qsizetype end = i + 1 < starts->size() ? (*starts)[i + 1] : lowerCaseWord.size();
        words.append(lowerCaseWord.mid((*starts)[i], end - (*starts)[i]).toString());
    }
    return words;
}

QString restoreCase(QStringView original, const QStringList& segmented)
{
    // Pairs characters the same way as appendRestored, but counts the characters of each segmented
    // word with characterBoundaries; the spaces put between words do not advance k.
    const Boundaries cuts = characterBoundaries(original);
    const qsizetype originalCount = cuts.size() - 1;
    QString out;
    qsizetype k = 0;
    for (qsizetype wi = 0; wi < segmented.size(); ++wi) {
        if (wi > 0)
            out += QLatin1Char(' ');
        const QStringView word = segmented.at(wi);
        const Boundaries wordCuts = characterBoundaries(word);
        for (qsizetype c = 0; c + 1 < wordCuts.size(); ++c, ++k) {
            if (k < originalCount && isUpperCharacter(original, cuts[k]))
                out += original.mid(cuts[k], cuts[k + 1] - cuts[k]);
            else
                out += word.mid(wordCuts[c], wordCuts[c + 1] - wordCuts[c]);
        }
    }
    return out;
}

bool isLexiconWord(QStringView lowerCaseWord)
{
    // The lexicon is looked up by the UTF-8 bytes of the word exactly as given, so the caller must
    // lower-case it first.
    const QByteArray utf8 = lowerCaseWord.toUtf8();
    return lexicon::contains(std::string_view(utf8.constData(), size_t(utf8.size())));
}

qsizetype lexiconSize()
{
    return qsizetype(lexicon::count);
}

}  // namespace WordSegmenter
