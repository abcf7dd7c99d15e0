#pragma once

#include <QStringView>

// Word boundaries of Unicode default word segmentation (UAX #29) after a
// letter. PCRE's \b only sees a change between \w and \W, and Qt's word
// finder breaks around full stops and colons between letters; this follows
// the Unicode rules: «it's» and «s.x» hold no boundary after the s, «s中»
// does.
namespace wendra::text {

namespace wordbreak {
// The Word_Break property folded to what a boundary after a letter depends on.
enum class Kind : unsigned char {
    Other,
    Letter,        // ALetter, Hebrew_Letter
    Numeric,
    ExtendNumLet,  // connector punctuation
    Ignorable,     // Extend, Format, ZWJ: never start a word of their own
    Mid,           // MidLetter, MidNumLet, Single_Quote: join two letters
};
struct Range {
    char32_t first;  // the kind holds from here to the next range's first
    Kind kind;
};
extern const Range ranges[];
extern const int rangeCount;

Kind kindOf(char32_t cp);
}  // namespace wordbreak

// Whether pos is a word boundary of text, given that the character before pos
// is a letter (Word_Break ALetter or Hebrew_Letter).
bool isWordBoundaryAfterLetter(QStringView text, qsizetype pos);

}  // namespace wendra::text
