#include "speech/text/Characters.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace wendra::text {

bool isSimple(QStringView s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x300 || u == u'\r')
            return false;
    }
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
