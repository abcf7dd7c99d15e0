#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

// Splits words that the recogniser ran together («thankyou» → «thank you»)
// into English words from a small built-in vocabulary, preferring long words
// and common short words. Real words, short tokens and anything that cannot be
// explained entirely by known words are left untouched; capitals and the
// punctuation around a token are kept.
//
// All lengths count user-perceived characters (a base letter with its
// combining marks), not UTF-16 units. Everything here is a pure function over
// word sets built once on first use and never changed, so it is safe from any
// thread.
namespace WordSegmenter {

inline constexpr int minimumTokenLength = 4;  // shorter bodies are never split
inline constexpr int maximumWordLength = 15;  // longest word the search produces
inline constexpr int highFreqBonus = 12;
inline constexpr int midFreqBonus = 6;

// A fixed set of lower-case ASCII words.
class WordSet {
public:
    template <typename Words>
    explicit WordSet(const Words& words) : m_words(std::begin(words), std::end(words)) {}
    bool contains(std::string_view word) const { return m_words.count(word) != 0; }
    bool contains(QStringView word) const;  // false for anything but ASCII
    qsizetype size() const { return qsizetype(m_words.size()); }

private:
    std::unordered_set<std::string_view> m_words;
};

const WordSet& knownWords();     // 725 words; every produced word starts here
const WordSet& highFreqWords();  // 93 words, bonus 12
const WordSet& midFreqWords();   // 56 words, bonus 6

// "'s", "'m", "'t", "'re", "'ve", "'ll", "'d", then the same with U+2019.
const std::array<QStringView, 14>& contractionEndings();

// The only entry point used outside: the text with jammed tokens split. The
// text is cut at every U+0020 and joined again with single spaces, so every
// space is kept and a token is only ever replaced as a whole.
QString splitJammedWords(const QString& text);

// Building blocks, in the order splitJammedWords uses them.
QString leadingPunctuation(QStringView token);   // before the first letter or number
QString trailingPunctuation(QStringView token);  // after the last letter or number
QString stripPunctuation(QStringView token);     // between the two
// (body, ending): ending is the first of contractionEndings() that the token,
// lower-cased, ends with, cut from the token as written; empty without one.
std::pair<QString, QString> splitContraction(QStringView token);
bool isKnownWord(QStringView lowerCaseWord);
// Best split of a lower-case string into at least two known words, or none.
std::optional<QStringList> segment(QStringView lowerCaseWord);
// The segmented words with the capitals of the body as written.
QString restoreCase(QStringView original, const QStringList& segmented);

// A real English word (a lower-cased entry of the system's large American
// English word list, compiled in): such a body is left as it stands even when
// the small vocabulary does not know it («discussion» is not «discuss i on»).
bool isLexiconWord(QStringView lowerCaseWord);
qsizetype lexiconSize();

}  // namespace WordSegmenter
