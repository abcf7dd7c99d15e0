#include "speech/text/WordBreak.h"

#include "speech/text/Characters.h"

#include <QChar>

namespace wendra::text {

namespace wordbreak {
Kind kindOf(char32_t cp)
{
    // Last range whose first code point is not above cp.
    int lo = 0, hi = rangeCount;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (ranges[mid].first <= cp)
            lo = mid;
        else
            hi = mid;
    }
    return ranges[lo].kind;
}
}  // namespace wordbreak

namespace {
qsizetype codePointLength(char32_t cp)
{
    return QChar::requiresSurrogates(cp) ? 2 : 1;
}
}  // namespace

bool isWordBoundaryAfterLetter(QStringView text, qsizetype pos)
{
    using wordbreak::Kind;
    if (pos >= text.size())
        return true;  // WB2: end of text
    const char32_t next = codePointAt(text, pos);
    switch (wordbreak::kindOf(next)) {
    case Kind::Letter:        // WB5
    case Kind::Numeric:       // WB9
    case Kind::ExtendNumLet:  // WB13a
    case Kind::Ignorable:     // WB4: attaches to the letter
        return false;
    case Kind::Mid: {         // WB6: letter × mid letter, when a letter follows
        qsizetype at = pos + codePointLength(next);
        while (at < text.size()) {
            const char32_t cp = codePointAt(text, at);
            const Kind k = wordbreak::kindOf(cp);
            if (k == Kind::Ignorable) {  // WB4 again
                at += codePointLength(cp);
                continue;
            }
            return k != Kind::Letter;
        }
        return true;
    }
    case Kind::Other:
        break;
    }
    return true;  // WB3b, WB999
}

}  // namespace wendra::text
