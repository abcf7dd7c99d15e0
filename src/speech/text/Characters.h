#pragma once

#include <QStringView>
#include <QVarLengthArray>

// User-perceived characters (extended grapheme clusters) of a text. The text
// steps count, compare and match characters, not UTF-16 units: «é» written as
// e + U+0301 is one character, and so is "\r\n".
namespace wendra::text {

using Boundaries = QVarLengthArray<qsizetype, 64>;

// True when every UTF-16 unit of s is a character of its own: Latin letters,
// digits and punctuation including curly quotes and dashes, but no combining
// marks, surrogates or carriage returns. The common case for dictated
// English, checked before any segmentation work.
bool isSimple(QStringView s);

// Offsets of all character boundaries of s, from 0 to s.size() inclusive.
Boundaries characterBoundaries(QStringView s);

// Number of characters in s.
qsizetype characterCount(QStringView s);

// First code point of the character starting at offset i.
char32_t codePointAt(QStringView s, qsizetype i);

}  // namespace wendra::text
