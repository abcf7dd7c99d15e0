#include "speech/text/TranscriptJoin.h"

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

bool endsWithFullStop(const QString& text)
{
    return text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1String(".."));
}

// The first letter decides: lower case means the sentence goes on.
bool startsInLowerCase(const QString& text)
{
    for (const QChar c : text) {
        if (c.isLetter())
            return c.isLower();
        if (!c.isSpace() && !c.isPunct())
            return false;
    }
    return false;
}

}  // namespace

QString join(const QString& beforeText, const QString& afterText)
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
    for (int n = std::min<int>({4, int(left.size()), int(right.size())}); n >= 1; --n) {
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
    if (endsWithFullStop(before) && startsInLowerCase(after))
        before.chop(1);
    return before + QLatin1Char(' ') + after;
}

QString promptFrom(const QString& text, bool openEnded, int maxChars)
{
    QString prompt = text.trimmed();
    if (prompt.size() > maxChars) {
        prompt = prompt.right(maxChars);
        const qsizetype space = prompt.indexOf(QLatin1Char(' '));
        prompt = space >= 0 ? prompt.mid(space + 1) : QString();
    }
    if (openEnded && endsWithFullStop(prompt))
        prompt.chop(1);
    return prompt;
}

}  // namespace transcriptjoin
