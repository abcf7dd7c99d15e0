#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

// One correction: text as the speech model writes it, and what to put in its
// place. Equality and hashing cover every field; the identity is id.
struct DictionaryEntry {
    QUuid id;
    QString fromText;
    QString toText;
    std::optional<QString> language;    // applied only for this language code; none: every language
    std::optional<QString> domainPack;  // the pack it came from; none: the user's own entry
    bool isEnabled = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const DictionaryEntry& other) const;

    // A new entry: random id, no language, no pack, enabled, both dates now.
    static DictionaryEntry make(const QString& fromText, const QString& toText,
                                const QDateTime& now = QDateTime::currentDateTimeUtc());

    // {"id","fromText","toText","language"?,"domainPack"?,"isEnabled","createdAt","updatedAt"}
    QJsonObject toJson() const;
    // Every key but "language" and "domainPack" is required and typed.
    static std::optional<DictionaryEntry> fromJson(const QJsonValue& value);
};

size_t qHash(const DictionaryEntry& entry, size_t seed = 0);

// One item of a pack file: [{"fromText": "...", "toText": "..."}, ...].
struct PackItem {
    QString fromText;
    QString toText;
    bool operator==(const PackItem&) const = default;
};

namespace DictionaryCoding {
// The stored dictionary: a compact JSON array of entries.
QByteArray encodeEntries(const QList<DictionaryEntry>& entries);
// Nothing when the bytes are not such an array or any element is malformed.
std::optional<QList<DictionaryEntry>> decodeEntries(const QByteArray& json);
// Nothing when the bytes are not an array of objects with two string keys.
std::optional<QList<PackItem>> decodePack(const QByteArray& json);
}  // namespace DictionaryCoding

Q_DECLARE_METATYPE(DictionaryEntry)
