#pragma once

#include "speech/dictionary/DictionaryEntry.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// Rules of the dictionary tab and its entry editor, without widgets.
namespace DictionaryLogic {

// The entries shown for a search text: all of them, in order, for an empty
// search; otherwise those whose from text, to text or pack contains the
// lower-cased search (the language is not searched).
QList<DictionaryEntry> filteredEntries(const QList<DictionaryEntry>& entries, const QString& searchText);

// "dev" -> "Dev".
QString packDisplayName(const QString& pack);
// What the language column shows: the code, or "All".
QString languageColumn(const DictionaryEntry& entry);

// The editor's language choices: ("all", "All Languages") and the languages.
const QList<QPair<QString, QString>>& languageChoices();

// Removes every entry of a pack (exact name); the user's own entries stay.
QList<DictionaryEntry> withoutPack(const QList<DictionaryEntry>& entries, const QString& pack);

// The editor: Save is enabled when both texts, trimmed of spaces and tabs,
// are non-empty.
bool canSave(const QString& fromText, const QString& toText);
// The entry a save produces from the editor's fields; none when a trimmed
// text is empty. Editing keeps the id, pack, switch and creation time.
std::optional<DictionaryEntry> build(const std::optional<DictionaryEntry>& existing, const QString& fromText,
                                     const QString& toText, const QString& language, const QDateTime& now);

// What a correction inserts for the from text: the to text read as the
// dictionary reads it, a template where "$" and a digit insert a group of
// the match ("$0" the words as heard, other groups nothing) and a backslash
// takes the next character literally. Both texts are trimmed as a save
// trims them. "$100" -> "00", "C:\\temp" -> "C:temp", "\\$5" -> "$5".
QString insertedText(const QString& fromText, const QString& toText);
// Whether the to text inserts something else than it reads.
bool insertsSomethingElse(const QString& fromText, const QString& toText);

// The language picker's value for an entry: its language, or "all".
QString editorLanguage(const std::optional<DictionaryEntry>& existing);

}  // namespace DictionaryLogic
