#include "speech/text/Characters.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace wendra::text {

namespace {
// Code units that are always a character of their own: they never extend the
// character before them, never join the one after, and are not surrogates.
// Below U+0300 (up to the combining diacritics), Latin Extended Additional,
// and general punctuation (curly quotes, dashes, ellipsis) without the zero
// width (non-)joiner, and currency signs.
bool standsAlone(char16_t u)
{
    if (u < 0x300)
        return u != u'\r';  // CR LF is one character
    if (u >= 0x1E00 && u <= 0x1EFF)
        return true;
    if (u >= 0x2000 && u <= 0x206F)
        return u != 0x200C && u != 0x200D;
    return u >= 0x20A0 && u <= 0x20CF;
}
}  // namespace

bool isSimple(QStringView s)
{
    for (QChar c : s)
        if (!standsAlone(c.unicode()))
            return false;
    return true;
}

Boundaries characterBoundaries(QStringView s)
{
    Boundaries out;
    if (isSimple(s)) {
        out.reserve(s.size() + 1);
        for (qsizetype i = 0; i <= s.size(); ++i)
            out.append(i);
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    out.append(0);
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
        out.append(p);
    if (out.last() != s.size())  // empty text: the finder reports no boundary
        out.append(s.size());
    return out;
}

qsizetype characterCount(QStringView s)
{
    if (isSimple(s))
        return s.size();
    return characterBoundaries(s).size() - 1;
}

char32_t codePointAt(QStringView s, qsizetype i)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    return c.unicode();
}

}  // namespace wendra::text
