#include "speech/text/TranscriptJoin.h"

#include "speech/text/WordSegmenter.h"

#include <QRegularExpression>
#include <QStringList>

namespace transcriptjoin {
namespace {

// Lower case letters and digits of a word; punctuation around it goes.
QString key(const QString& word)
{
    QString k;
    for (const QChar c : word)
        if (c.isLetterOrNumber() || c == QLatin1Char('\''))
            k += c.toLower();
    return k;
}

bool endsSentence(const QString& text)
{
    static const QRegularExpression end(QStringLiteral("(?<!\\.)[.?!][\"')\\]]*$"));
    return end.match(text).hasMatch();
}

// Upper-cases the first letter when it comes before any digit.
QString capitalised(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLetter()) {
            text[i] = text[i].toUpper();
            break;
        }
        if (text[i].isDigit())
            break;
    }
    return text;
}

// The recogniser starts every clip as a sentence. After a cut inside one, a
// capitalised everyday word ("Please", "The") goes back to lower case; "I",
// names and words outside the everyday vocabulary keep their capital.
QString sentenceGoesOn(const QString& text, const QString& contextWord)
{
    const qsizetype end = text.indexOf(QLatin1Char(' '));
    const QString first = end < 0 ? text : text.left(end);
    QString letters;
    for (const QChar c : first)
        if (c.isLetter() || c == QLatin1Char('\''))
            letters += c;
    if (letters.size() < 2 || !letters[0].isUpper() || letters.mid(1) != letters.mid(1).toLower())
        return text;
    const QString lower = letters.toLower();
    QString heard;
    for (const QChar c : contextWord)
        if (c.isLetter() || c == QLatin1Char('\''))
            heard += c;
    const bool heardLower = heard == lower;
    if (!heardLower && (lower.startsWith(QLatin1String("i'")) || !WordSegmenter::isKnownWord(lower)))
        return text;
    QString result = text;
    const qsizetype at = result.indexOf(letters[0]);
    result[at] = result[at].toLower();
    return result;
}

}  // namespace

QString join(const QString& beforeText, const QString& afterText, const QStringList& heardInContext)
{
    QString before = beforeText.trimmed();
    QString after = afterText.trimmed();
    if (before.isEmpty())
        return after;
    if (after.isEmpty())
        return before;

    // Words heard on both sides of the cut: keep the later side's, which
    // was decoded knowing what followed.
    QStringList left = before.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList right = after.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int n = std::min<int>({8, int(left.size()), int(right.size())}); n >= 1; --n) {
        bool same = true;
        int letters = 0;
        for (int i = 0; i < n && same; ++i) {
            const QString a = key(left[left.size() - n + i]);
            const QString b = key(right[i]);
            same = !a.isEmpty() && a == b;
            letters += int(a.size());
        }
        if (same && (n > 1 || letters >= 5)) {
            left = left.mid(0, left.size() - n);
            break;
        }
    }
    before = left.join(QLatin1Char(' '));
    if (before.isEmpty())
        return after;
    if (endsSentence(before))
        after = capitalised(after);
    else
        after = sentenceGoesOn(after, heardInContext.value(0));
    return before + QLatin1Char(' ') + after;
}

QString promptFrom(const QString& text, int maxChars)
{
    QString prompt = text.trimmed();
    if (prompt.size() > maxChars) {
        prompt = prompt.right(maxChars);
        const qsizetype space = prompt.indexOf(QLatin1Char(' '));
        prompt = space >= 0 ? prompt.mid(space + 1) : QString();
    }
    return prompt;
}

}  // namespace transcriptjoin
