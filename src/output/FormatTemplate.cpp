/*
 * Defines the built-in format templates and the JSON coding of templates. The built-ins are built
 * once in a function-local static list with fixed ids and the JsonCoding reference date. resolve
 * looks an id up among the built-ins before the custom formats. toJson and fromJson use the same
 * key constants, and decodeList accepts a stored list only when every element decodes. qHash
 * covers the same six fields as operator== so equal templates hash alike.
 */
#include "output/FormatTemplate.h"

#include "settings/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// These keys are shared by toJson and fromJson, so writing and reading cannot drift apart.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kSystemPrompt = QStringLiteral("systemPrompt");
const QString kIsBuiltin = QStringLiteral("isBuiltin");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kUpdatedAt = QStringLiteral("updatedAt");

// Both dates are set to the same fixed reference date, so a built-in compares equal to itself
// across runs.
FormatTemplate builtin(const char* id, const char* name, const char* prompt)
{
    const QDateTime reference = JsonCoding::referenceDate();
    return FormatTemplate{QUuid::fromString(QLatin1String(id)), QString::fromUtf8(name), QString::fromUtf8(prompt),
                          true, reference, reference};
}
}  // namespace

bool FormatTemplate::operator==(const FormatTemplate& o) const
{
    return id == o.id && name == o.name && systemPrompt == o.systemPrompt && isBuiltin == o.isBuiltin
        && createdAt == o.createdAt && updatedAt == o.updatedAt;
}

QString FormatTemplate::transcriptPlaceholder()
{
    return QStringLiteral("{{transcript}}");
}

const QList<FormatTemplate>& FormatTemplate::builtinTemplates()
{
    // The list is built on first use, and the returned reference stays valid for the life of the
    // process. Order matters because defaultTemplate takes the first entry, and "Raw" has an empty
    // prompt, so appliesFormatting is false for it.
    static const QList<FormatTemplate> templates{
        builtin("00000000-0000-0000-0000-000000000001", "Raw", ""),
        builtin("00000000-0000-0000-0000-000000000006", "Clean",
                "Fix any spacing, punctuation, and capitalization issues in the following dictated text. Do not "
                "change the meaning, tone, or structure. Remove filler words (um, uh). Return only the corrected "
                "text."),
        builtin("00000000-0000-0000-0000-000000000002", "Bullet List",
                "Convert the following transcript into a clean markdown bullet list. Fix grammar and remove filler "
                "words."),
        builtin("00000000-0000-0000-0000-000000000003", "Email Draft",
                "Format the following transcript as a professional email draft. Add appropriate greeting and "
                "sign-off. Fix grammar."),
        builtin("00000000-0000-0000-0000-000000000004", "Summary",
                "Summarize the following transcript concisely in 1-3 sentences. Preserve key information."),
        builtin("00000000-0000-0000-0000-000000000005", "Code Comment",
                "Convert the following transcript into a clean code comment. Use // style. Be concise and "
                "technical."),
    };
    return templates;
}

const FormatTemplate& FormatTemplate::defaultTemplate()
{
    return builtinTemplates().first();
}

std::optional<FormatTemplate> FormatTemplate::resolve(const std::optional<QUuid>& id,
                                                      const QList<FormatTemplate>& customFormats)
{
    if (!id)
        return std::nullopt;
    // Built-ins are searched first, so a custom template carrying a built-in's id resolves to the
    // built-in.
    for (const FormatTemplate& t : builtinTemplates())
        if (t.id == *id)
            return t;
    for (const FormatTemplate& t : customFormats)
        if (t.id == *id)
            return t;
    return std::nullopt;
}

QJsonObject FormatTemplate::toJson() const
{
    return QJsonObject{
        {kId, JsonCoding::encodeUuid(id)},
        {kName, name},
        {kSystemPrompt, systemPrompt},
        {kIsBuiltin, isBuiltin},
        {kCreatedAt, JsonCoding::encodeDate(createdAt)},
        {kUpdatedAt, JsonCoding::encodeDate(updatedAt)},
    };
}

std::optional<FormatTemplate> FormatTemplate::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = JsonCoding::decodeUuid(o.value(kId));
    const QJsonValue name = o.value(kName);
    const QJsonValue prompt = o.value(kSystemPrompt);
    const QJsonValue isBuiltin = o.value(kIsBuiltin);
    const auto created = JsonCoding::decodeDate(o.value(kCreatedAt));
    const auto updated = JsonCoding::decodeDate(o.value(kUpdatedAt));
    // Any missing or mistyped field rejects the whole object with no defaults; for example,
    // "isBuiltin": "true" as a string fails the isBool check.
    if (!id || !name.isString() || !prompt.isString() || !isBuiltin.isBool() || !created || !updated)
        return std::nullopt;
    return FormatTemplate{*id, name.toString(), prompt.toString(), isBuiltin.toBool(), *created, *updated};
}

QByteArray FormatTemplate::encodeList(const QList<FormatTemplate>& templates)
{
    QJsonArray array;
    for (const FormatTemplate& t : templates)
        array.append(t.toJson());
    return JsonCoding::compact(array);
}

std::optional<QList<FormatTemplate>> FormatTemplate::decodeList(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A valid document whose top level is an object rather than an array is rejected.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<FormatTemplate> list;
    for (const QJsonValue& item : doc.array()) {
        auto t = fromJson(item);
        // One bad element rejects the whole list; an empty array decodes to an empty list.
        if (!t)
            return std::nullopt;
        list.append(std::move(*t));
    }
    return list;
}

size_t qHash(const FormatTemplate& t, size_t seed)
{
    // Dates are hashed as milliseconds since the epoch. Equal QDateTime values mark the same
    // instant, so this agrees with operator==.
    return qHashMulti(seed, t.id, t.name, t.systemPrompt, t.isBuiltin, t.createdAt.toMSecsSinceEpoch(),
                      t.updatedAt.toMSecsSinceEpoch());
}
