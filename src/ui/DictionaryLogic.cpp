/*
 * Widget-free rules for the dictionary tab and its editor: search filtering, display strings,
 * language choices, pack removal, save validation, entry building and the insert preview.
 * Validation, build and preview all trim with FormatEditorLogic::trimSpacesAndTabs, so they agree
 * on what counts as empty. The preview uses expandReplacementTemplate, the dictionary's own
 * template expansion.
 */
#include "ui/DictionaryLogic.h"

#include "ui/FormatEditorLogic.h"
#include "speech/dictionary/DictionaryService.h"

#include <QRegularExpression>

namespace DictionaryLogic {

QList<DictionaryEntry> filteredEntries(const QList<DictionaryEntry>& entries, const QString& searchText)
{
    if (searchText.isEmpty())
        return entries;
    // Both sides are lower-cased for a case-insensitive substring test: "WEN" matches "wendry".
    const QString q = searchText.toLower();
    QList<DictionaryEntry> out;
    for (const DictionaryEntry& e : entries) {
        if (e.fromText.toLower().contains(q) || e.toText.toLower().contains(q) ||
            (e.domainPack && e.domainPack->toLower().contains(q)))
            out << e;
    }
    return out;
}

QString packDisplayName(const QString& pack)
{
    if (pack.isEmpty())
        return pack;
    // Only the first character is upper-cased; the rest stays as given.
    return pack.left(1).toUpper() + pack.mid(1);
}

QString languageColumn(const DictionaryEntry& entry)
{
    return entry.language ? *entry.language : QStringLiteral("All");
}

const QList<QPair<QString, QString>>& languageChoices()
{
    // "all" stands for no language: build stores it as none, and editorLanguage maps none back to
    // "all".
    static const QList<QPair<QString, QString>> list{
        {"all", "All Languages"}, {"en", "English"}, {"es", "Spanish"}, {"fr", "French"},
        {"de", "German"},         {"zh", "Chinese"}, {"ja", "Japanese"}, {"ko", "Korean"},
        {"pt", "Portuguese"},     {"ar", "Arabic"},  {"hi", "Hindi"},
    };
    return list;
}

QList<DictionaryEntry> withoutPack(const QList<DictionaryEntry>& entries, const QString& pack)
{
    QList<DictionaryEntry> out;
    for (const DictionaryEntry& e : entries)
        if (!(e.domainPack && *e.domainPack == pack))
            out << e;
    return out;
}

bool canSave(const QString& fromText, const QString& toText)
{
    return !FormatEditorLogic::trimSpacesAndTabs(fromText).isEmpty() &&
           !FormatEditorLogic::trimSpacesAndTabs(toText).isEmpty();
}

std::optional<DictionaryEntry> build(const std::optional<DictionaryEntry>& existing, const QString& fromText,
                                     const QString& toText, const QString& language, const QDateTime& now)
{
    const QString from = FormatEditorLogic::trimSpacesAndTabs(fromText);
    const QString to = FormatEditorLogic::trimSpacesAndTabs(toText);
    if (from.isEmpty() || to.isEmpty())
        return std::nullopt;
    DictionaryEntry e;
    // A new entry gets a fresh id; an edit keeps the old one.
    e.id = existing ? existing->id : QUuid::createUuid();
    e.fromText = from;
    e.toText = to;
    e.language = language == QLatin1String("all") ? std::nullopt : std::optional<QString>(language);
    e.domainPack = existing ? existing->domainPack : std::nullopt;
    e.isEnabled = existing ? existing->isEnabled : true;
    e.createdAt = existing ? existing->createdAt : now;
    e.updatedAt = now;
    return e;
}

QString insertedText(const QString& fromText, const QString& toText)
{
    const QString from = FormatEditorLogic::trimSpacesAndTabs(fromText);
    const QString to = FormatEditorLogic::trimSpacesAndTabs(toText);
    // The same expansion as a correction, for a match of the from text itself.
    const QRegularExpression re(QRegularExpression::escape(from), QRegularExpression::CaseInsensitiveOption);
    return expandReplacementTemplate(to, re.match(from), re.captureCount());
}

bool insertsSomethingElse(const QString& fromText, const QString& toText)
{
    // The comparison is against the trimmed to text, the same text the expansion starts from.
    return insertedText(fromText, toText) != FormatEditorLogic::trimSpacesAndTabs(toText);
}

QString editorLanguage(const std::optional<DictionaryEntry>& existing)
{
    if (existing && existing->language)
        return *existing->language;
    return QStringLiteral("all");
}

}  // namespace DictionaryLogic
