#include "speech/text/SpacingCleanup.h"

#include "speech/text/Characters.h"
#include "speech/text/WordBreak.h"
#include "speech/text/WordSegmenter.h"

#include <QRegularExpression>

#include <initializer_list>
#include <optional>

using wendra::text::characterBoundaries;
using wendra::text::codePointAt;
using wendra::text::isSimple;

namespace {

// The regular-expression steps match user-perceived characters, not code
// points: «é» written as e + U+0301 is one character that is neither [a-z]
// nor followed by a mark. PCRE matches code points, so each step matches
// against a stand-in text where every character of several code points is
// replaced by one stand-in code point of the same kind (a word character or
// not), and maps the match back to the real text.
class CharacterView {
public:
    explicit CharacterView(const QString& text) : m_text(text)
    {
        if (isSimple(text))
            return;
        m_projected.emplace();
        const auto cuts = characterBoundaries(text);
        m_map.reserve(text.size() + 1);
        for (qsizetype c = 0; c + 1 < cuts.size(); ++c) {
            const qsizetype a = cuts[c], b = cuts[c + 1];
            const char32_t first = codePointAt(text, a);
            const qsizetype firstUnits = QChar::requiresSurrogates(first) ? 2 : 1;
            if (b - a == firstUnits) {  // one code point: itself
                for (qsizetype i = a; i < b; ++i) {
                    m_projected->append(text.at(i));
                    m_map.append(i);
                }
            } else {
                m_projected->append(isWordCharacter(first) ? kWordStandIn : kOtherStandIn);
                m_map.append(a);
            }
        }
        m_map.append(text.size());
    }

    QStringView subject() const { return m_projected ? QStringView(*m_projected) : QStringView(m_text); }
    qsizetype original(qsizetype at) const { return m_projected ? m_map[at] : at; }

    // `\w`: letters, marks, decimal digits and connector punctuation.
    static bool isWordCharacter(char32_t cp)
    {
        switch (QChar::category(cp)) {
        case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier: case QChar::Letter_Other:
        case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit: case QChar::Punctuation_Connector:
            return true;
        default:
            return false;
        }
    }

private:
    // A letter that no pattern names literally, and a private-use code point.
    static constexpr QChar kWordStandIn{0x00AA};
    static constexpr QChar kOtherStandIn{0xE000};

    const QString& m_text;
    std::optional<QString> m_projected;
    QList<qsizetype> m_map;
};

// One piece of a replacement template: a captured group, or literal text.
struct Piece {
    int group = -1;
    QStringView literal;
};
Piece group(int g) { return {g, {}}; }
Piece literal(QStringView s) { return {-1, s}; }

enum class EndBoundary { Any, WordAfterLetter };

// Replaces every non-overlapping match, found left to right in one pass over
// the text as it stands. With EndBoundary::WordAfterLetter a match (which
// then ends with a letter) only counts where it ends on a word boundary of
// Unicode default word segmentation, which PCRE's \b (a change between \w
// and \W) does not give: «'s.x» has no word boundary after the s, «'s中» has
// one.
QString replaceAll(const QString& text, const QRegularExpression& re,
                   std::initializer_list<Piece> with, EndBoundary boundary = EndBoundary::Any)
{
    const CharacterView view(text);
    const QStringView subject = view.subject();
    QString out;
    bool changed = false;
    qsizetype copied = 0;  // in text
    qsizetype from = 0;    // in subject
    while (from <= subject.size()) {
        const QRegularExpressionMatch m = re.match(subject, from);
        if (!m.hasMatch())
            break;
        const qsizetype end = view.original(m.capturedEnd());
        if (boundary == EndBoundary::WordAfterLetter) {
            if (!wendra::text::isWordBoundaryAfterLetter(text, end)) {
                const qsizetype s = m.capturedStart();
                from = s + (subject.at(s).isHighSurrogate() ? 2 : 1);
                continue;
            }
        }
        if (!changed) {
            out.reserve(text.size() + 16);
            changed = true;
        }
        const qsizetype start = view.original(m.capturedStart());
        out += QStringView(text).mid(copied, start - copied);
        for (const Piece& p : with) {
            if (p.group < 0) {
                out += p.literal;
            } else {
                const qsizetype a = view.original(m.capturedStart(p.group));
                const qsizetype b = view.original(m.capturedEnd(p.group));
                out += QStringView(text).mid(a, b - a);
            }
        }
        copied = end;
        from = m.capturedEnd();
    }
    if (!changed)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

}  // namespace

QString cleanUpSpacing(const QString& input)
{
    // Compiled once, on first use; QRegularExpression is safe to share
    // between threads for matching.
    static const QRegularExpression controlMarker = compiled(QStringLiteral(R"(<\|[^|]*\|>)"));
    static const QRegularExpression splitContraction =
        compiled(QStringLiteral(R"(([\p{L}\p{M}\p{Nd}\p{Pc}]) ['\x{2019}](s|m|t|re|ve|ll|d))"));
    static const QRegularExpression sentencePunctuation = compiled(QStringLiteral(R"(([.!?])([A-Za-z]))"));
    static const QRegularExpression comma = compiled(QStringLiteral(R"(,([A-Za-z]))"));
    static const QRegularExpression caseChange = compiled(QStringLiteral(R"(([a-z])([A-Z]))"));
    static const QRegularExpression quoteOrParen = compiled(QStringLiteral(R"(([a-zA-Z])(["(]))"));
    static const QRegularExpression gluedContraction =
        compiled(QStringLiteral(R"((['\x{2019}](?:s|m|t|re|ve|ll|d))([a-z]))"));

    // 1. Control markers such as <|en|> and <|2.40|>.
    QString text = replaceAll(input, controlMarker, {});
    // 2. Silence marker.
    text.remove(QLatin1String(silenceMarker));
    // 3. Runs of spaces (U+0020 only) become one space.
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    // 4. «it 's» → «it's», «don ’t» → «don't».
    text = replaceAll(text, splitContraction, {group(1), literal(u"'"), group(2)}, EndBoundary::WordAfterLetter);
    // 5. «end.Next» → «end. Next».
    text = replaceAll(text, sentencePunctuation, {group(1), literal(u" "), group(2)});
    // 6. «a,b» → «a, b».
    text = replaceAll(text, comma, {literal(u", "), group(1)});
    // 7. «camelCase» → «camel Case».
    text = replaceAll(text, caseChange, {group(1), literal(u" "), group(2)});
    // 8. «said"hi» → «said "hi», «print(x)» → «print (x)».
    text = replaceAll(text, quoteOrParen, {group(1), literal(u" "), group(2)});
    // 9. «it'sgood» → «it's good».
    text = replaceAll(text, gluedContraction, {group(1), literal(u" "), group(2)});
    // 10. Words run together.
    text = WordSegmenter::splitJammedWords(text);
    // 11. White space and line breaks at both ends.
    return text.trimmed();
}
