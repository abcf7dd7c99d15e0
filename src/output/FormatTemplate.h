#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

// A named system prompt for the formatting service. An empty prompt means
// no formatting. Equality and hashing cover all six fields; lists and
// selection identify a template by id alone.
struct FormatTemplate {
    QUuid id;
    QString name;
    QString systemPrompt;
    bool isBuiltin = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const FormatTemplate& other) const;

    // The placeholder the formatting service replaces with the transcript.
    static QString transcriptPlaceholder();  // "{{transcript}}"

    // The six built-ins, in display order: Raw, Clean, Bullet List, Email
    // Draft, Summary, Code Comment. Fixed ids, dates at 2001-01-01T00:00:00Z.
    static const QList<FormatTemplate>& builtinTemplates();
    // "Raw": the first built-in, empty prompt.
    static const FormatTemplate& defaultTemplate();

    // The template with id among the built-ins, then the custom formats;
    // none when id is none or no template has it.
    static std::optional<FormatTemplate> resolve(const std::optional<QUuid>& id,
                                                 const QList<FormatTemplate>& customFormats);
    // Whether the formatting service is called for the selection: only for a
    // resolved template with a non-empty prompt.
    bool appliesFormatting() const { return !systemPrompt.isEmpty(); }

    // {"id","name","systemPrompt","isBuiltin","createdAt","updatedAt"}, all required.
    QJsonObject toJson() const;
    static std::optional<FormatTemplate> fromJson(const QJsonValue& value);

    // The stored list of custom formats: a compact JSON array of templates.
    static QByteArray encodeList(const QList<FormatTemplate>& templates);
    // Nothing when any element fails to decode.
    static std::optional<QList<FormatTemplate>> decodeList(const QByteArray& json);
};

size_t qHash(const FormatTemplate& t, size_t seed = 0);

Q_DECLARE_METATYPE(FormatTemplate)
