/*
 * Holds the manifest as one QJsonObject, read from disk, edited in memory and written back by
 * save(). The accessors and setters touch only their own keys (the top-level model fields, the
 * variants object and the autoChoice array), so keys they do not know survive a read, change and
 * save. Only writeNew writes a fresh object. Byte counts pass through double because JSON numbers
 * are doubles, and checksums are lower-cased when read.
 */
#include "speech/engine/ModelManifest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

namespace {

const QString variantsKey = QStringLiteral("variants");
const QString autoChoiceKey = QStringLiteral("autoChoice");
// How many autoChoice records putAutoChoice keeps, the new one included.
constexpr int autoChoiceRecordsKept = 8;

QString pathIn(const QString& folder)
{
    return folder + QLatin1Char('/') + ModelManifest::fileName;
}

// Lower-casing on read makes comparisons with lower-case digests independent of how the file
// spelled them.
QByteArray hexOf(const QJsonValue& v)
{
    return v.toString().toLatin1().toLower();
}

}  // namespace

const QString ModelManifest::fileName = QStringLiteral("manifest.json");

ModelManifest ModelManifest::read(const QString& folder)
{
    ModelManifest m;
    QFile f(pathIn(folder));
    // A missing or unreadable file, invalid JSON, or a document that is not an object all leave
    // m_object empty.
    if (f.open(QIODevice::ReadOnly))
        m.m_object = QJsonDocument::fromJson(f.readAll()).object();
    return m;
}

bool ModelManifest::writeNew(const QString& folder, const ModelRecord& model)
{
    const QJsonObject o{{QStringLiteral("source"), model.source},
                        {QStringLiteral("size"), model.size},
                        {QStringLiteral("bytes"), double(model.bytes)},
                        {QStringLiteral("sha1"), QString::fromLatin1(model.sha1)}};
    QFile f(pathIn(folder));
    // Truncates any earlier manifest; returns false when the file cannot be opened or nothing is
    // written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(QJsonDocument(o).toJson()) > 0;
}

ModelManifest::ModelRecord ModelManifest::model() const
{
    ModelRecord r;
    r.source = m_object.value(QStringLiteral("source")).toString();
    r.size = m_object.value(QStringLiteral("size")).toString();
    // Missing keys read as empty strings and 0 bytes.
    r.bytes = qint64(m_object.value(QStringLiteral("bytes")).toDouble());
    r.sha1 = hexOf(m_object.value(QStringLiteral("sha1")));
    return r;
}

std::optional<ModelManifest::VariantRecord> ModelManifest::variant(ModelVariant variant) const
{
    const QJsonValue v = m_object.value(variantsKey).toObject().value(ModelVariants::rawValue(variant));
    // A missing entry, or one that is not an object, gives nullopt.
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    VariantRecord r;
    r.file = o.value(QStringLiteral("file")).toString();
    r.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble());
    r.sha1 = hexOf(o.value(QStringLiteral("sha1")));
    r.from = hexOf(o.value(QStringLiteral("from")));
    // Untried variants have no probe fields, so these read as empty strings.
    r.probe = o.value(QStringLiteral("probe")).toString();
    r.probeDetail = o.value(QStringLiteral("probeDetail")).toString();
    r.engine = o.value(QStringLiteral("engine")).toString();
    return r;
}

std::optional<ModelVariant> ModelManifest::autoChoice(const QString& cpu, const QString& engine, qint64 modelBytes) const
{
    for (const QJsonValue& v : m_object.value(autoChoiceKey).toArray()) {
        const QJsonObject o = v.toObject();
        // All three fields must match exactly; a record from another engine build or model size is
        // ignored here, not removed.
        if (o.value(QStringLiteral("cpu")).toString() == cpu && o.value(QStringLiteral("engine")).toString() == engine
            && qint64(o.value(QStringLiteral("modelBytes")).toDouble()) == modelBytes)
            return ModelVariants::fromRawValue(o.value(QStringLiteral("variant")).toString());
    }
    return std::nullopt;
}

void ModelManifest::setVariant(ModelVariant variant, const std::optional<VariantRecord>& record)
{
    // Works on a copy of the variants object and stores it back, since value() returns a copy.
    QJsonObject variants = m_object.value(variantsKey).toObject();
    const QString key = ModelVariants::rawValue(variant);
    if (record) {
        QJsonObject o{{QStringLiteral("file"), record->file},
                      {QStringLiteral("bytes"), double(record->bytes)},
                      {QStringLiteral("sha1"), QString::fromLatin1(record->sha1)},
                      {QStringLiteral("from"), QString::fromLatin1(record->from)}};
        // Probe fields are written only with a verdict, so an untried variant stores none of them.
        if (!record->probe.isEmpty()) {
            o.insert(QStringLiteral("probe"), record->probe);
            o.insert(QStringLiteral("probeDetail"), record->probeDetail);
            o.insert(QStringLiteral("engine"), record->engine);
        }
        variants.insert(key, o);
    } else {
        variants.remove(key);
    }
    // An emptied variants object is removed rather than left as {}.
    if (variants.isEmpty())
        m_object.remove(variantsKey);
    else
        m_object.insert(variantsKey, variants);
}

void ModelManifest::putAutoChoice(const AutoChoiceRecord& record)
{
    QJsonArray list{QJsonObject{{QStringLiteral("cpu"), record.cpu},
                                {QStringLiteral("engine"), record.engine},
                                {QStringLiteral("modelBytes"), double(record.modelBytes)},
                                {QStringLiteral("variant"), ModelVariants::rawValue(record.variant)},
                                {QStringLiteral("encoderMs"), record.encoderMs}}};
    for (const QJsonValue& v : m_object.value(autoChoiceKey).toArray()) {
        const QJsonObject o = v.toObject();
        // Older records follow in their stored order, minus any for the same cpu, up to
        // autoChoiceRecordsKept in all. With 8 stored records for other processors, the new one
        // and the first 7 remain.
        if (list.size() < autoChoiceRecordsKept && o.value(QStringLiteral("cpu")).toString() != record.cpu)
            list.append(o);
    }
    m_object.insert(autoChoiceKey, list);
}

bool ModelManifest::save(const QString& folder) const
{
    QSaveFile f(pathIn(folder));
    // QSaveFile writes to a temporary file and replaces the manifest only on commit, so a failed
    // write leaves the old one in place.
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(m_object).toJson()) > 0 && f.commit();
}
