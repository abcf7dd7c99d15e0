/*
 * Converts dictionary corrections to and from JSON. Entries are stored as a compact array of
 * objects whose keys are typed and mostly required, and pack files are a plain array of from/to
 * pairs. Decoding is all or nothing: one malformed element makes the whole list nothing. Equality
 * and hashing take every field, so two entries with the same id but different text are distinct.
 */
#include "speech/dictionary/DictionaryEntry.h"

#include "settings/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
const QString kId = QStringLiteral("id");
const QString kFromText = QStringLiteral("fromText");
const QString kToText = QStringLiteral("toText");
const QString kLanguage = QStringLiteral("language");
const QString kDomainPack = QStringLiteral("domainPack");
const QString kIsEnabled = QStringLiteral("isEnabled");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kUpdatedAt = QStringLiteral("updatedAt");

// An optional string key: absent or null is none, a string is the value,
// anything else is malformed.
bool readOptionalString(const QJsonObject& o, const QString& key, std::optional<QString>& out)
{
    const QJsonValue v = o.value(key);
    // Null reads as none, the same as a missing key, so a document that stores null loads like one
    // that omits the key.
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

std::optional<QJsonArray> parseArray(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}
}  // namespace

bool DictionaryEntry::operator==(const DictionaryEntry& o) const
{
    return id == o.id && fromText == o.fromText && toText == o.toText && language == o.language
        && domainPack == o.domainPack && isEnabled == o.isEnabled && createdAt == o.createdAt
        && updatedAt == o.updatedAt;
}

DictionaryEntry DictionaryEntry::make(const QString& fromText, const QString& toText, const QDateTime& now)
{
    DictionaryEntry e;
    // Each call draws a fresh random id, so two entries made from the same texts at the same
    // moment still differ.
    e.id = QUuid::createUuid();
    e.fromText = fromText;
    e.toText = toText;
    e.createdAt = now;
    e.updatedAt = now;
    return e;
}

QJsonObject DictionaryEntry::toJson() const
{
    QJsonObject o{
        {kId, JsonCoding::encodeUuid(id)},
        {kFromText, fromText},
        {kToText, toText},
        {kIsEnabled, isEnabled},
        {kCreatedAt, JsonCoding::encodeDate(createdAt)},
        {kUpdatedAt, JsonCoding::encodeDate(updatedAt)},
    };
    // Left out only when none. A language of "" is written, which keeps it apart from none on
    // reload.
    if (language)
        o.insert(kLanguage, *language);
    if (domainPack)
        o.insert(kDomainPack, *domainPack);
    return o;
}

std::optional<DictionaryEntry> DictionaryEntry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    DictionaryEntry e;
    const auto id = JsonCoding::decodeUuid(o.value(kId));
    const QJsonValue from = o.value(kFromText);
    const QJsonValue to = o.value(kToText);
    const QJsonValue enabled = o.value(kIsEnabled);
    const auto created = JsonCoding::decodeDate(o.value(kCreatedAt));
    const auto updated = JsonCoding::decodeDate(o.value(kUpdatedAt));
    // Every required value is checked before any is stored. A date that decodeDate cannot parse
    // rejects the entry just like a missing one.
    if (!id || !from.isString() || !to.isString() || !enabled.isBool() || !created || !updated)
        return std::nullopt;
    if (!readOptionalString(o, kLanguage, e.language) || !readOptionalString(o, kDomainPack, e.domainPack))
        return std::nullopt;
    e.id = *id;
    e.fromText = from.toString();
    e.toText = to.toString();
    e.isEnabled = enabled.toBool();
    e.createdAt = *created;
    e.updatedAt = *updated;
    return e;
}

size_t qHash(const DictionaryEntry& e, size_t seed)
{
    // has_value is hashed beside value_or, so none and an empty string, which compare unequal,
    // also hash apart. Dates hash as milliseconds since the epoch, the instant that == compares.
    return qHashMulti(seed, e.id, e.fromText, e.toText, e.language.value_or(QString()), e.language.has_value(),
                      e.domainPack.value_or(QString()), e.domainPack.has_value(), e.isEnabled,
                      e.createdAt.toMSecsSinceEpoch(), e.updatedAt.toMSecsSinceEpoch());
}

namespace DictionaryCoding {

QByteArray encodeEntries(const QList<DictionaryEntry>& entries)
{
    QJsonArray array;
    for (const DictionaryEntry& e : entries)
        array.append(e.toJson());
    return JsonCoding::compact(array);
}

std::optional<QList<DictionaryEntry>> decodeEntries(const QByteArray& json)
{
    const auto array = parseArray(json);
    if (!array)
        return std::nullopt;
    QList<DictionaryEntry> entries;
    // Sized for the whole array, since a successful decode keeps every element.
    entries.reserve(array->size());
    for (const QJsonValue& item : *array) {
        auto e = DictionaryEntry::fromJson(item);
        // One bad element throws away the entries decoded before it.
        if (!e)
            return std::nullopt;
        entries.append(std::move(*e));
    }
    return entries;
}

std::optional<QList<PackItem>> decodePack(const QByteArray& json)
{
    const auto array = parseArray(json);
    if (!array)
        return std::nullopt;
    QList<PackItem> items;
    items.reserve(array->size());
    for (const QJsonValue& item : *array) {
        // Keys other than fromText and toText are ignored, so pack items may carry extra fields.
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject o = item.toObject();
        const QJsonValue from = o.value(kFromText);
        const QJsonValue to = o.value(kToText);
        if (!from.isString() || !to.isString())
            return std::nullopt;
        items.append({from.toString(), to.toString()});
    }
    return items;
}

}  // namespace DictionaryCoding
