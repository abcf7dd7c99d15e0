#pragma once

#include "settings/ModelVariant.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// manifest.json in a model's folder, beside model.bin: where the file came
// from and its checksum, the quantized files made from it ("variants") and
// what the automatic choice found ("autoChoice"). The one reader and writer
// of the file; its keys are what stored folders hold, so they never change.
//
// A folder without a manifest (a sideloaded model.bin) or with one that
// cannot be read reads as empty. Rewrites keep every key they do not touch.
class ModelManifest {
public:
    static const QString fileName;  // "manifest.json"

    // The model.bin the folder was made for (a download or an import).
    struct ModelRecord {
        QString source;    // the address or local file it came from
        QString size;      // ModelSizes::rawValue
        qint64 bytes = 0;
        QByteArray sha1;   // lower-case hex
    };

    // "variants": {"q5_1": {...}}, one record per quantized file.
    struct VariantRecord {
        QString file;
        qint64 bytes = 0;
        QByteArray sha1;     // of the quantized file, checked at every load
        QByteArray from;     // SHA-1 of the model.bin it was made from
        QString probe;       // ModelProbe verdict; empty: not tried yet
        QString probeDetail;
        QString engine;      // ModelProbe::engineFingerprint() of the trial
    };

    // "autoChoice": [{...}], what the automatic choice found, one record per
    // processor model (the newest few), valid for one engine build. The
    // comparison depends on the shapes and types of the weights, not on
    // their values, so model.bin is known by its size.
    struct AutoChoiceRecord {
        QString cpu;         // cpusupport::processorName()
        QString engine;      // ModelProbe::engineFingerprint()
        qint64 modelBytes = 0;
        ModelVariant variant = ModelVariant::f16;
        QJsonObject encoderMs;  // variant name -> best encoder time, of those timed
    };

    static ModelManifest read(const QString& folder);
    // Starts the manifest of a new model.bin afresh (nothing of an earlier
    // one is kept); false when it cannot be written.
    static bool writeNew(const QString& folder, const ModelRecord& model);

    ModelRecord model() const;
    std::optional<VariantRecord> variant(ModelVariant variant) const;
    // The choice remembered for this processor, engine build and model.bin.
    std::optional<ModelVariant> autoChoice(const QString& cpu, const QString& engine, qint64 modelBytes) const;

    // Replaces (or, with nullopt, removes) one variant's record.
    void setVariant(ModelVariant variant, const std::optional<VariantRecord>& record);
    // Puts the record first, replacing any of the same processor (one of an
    // older engine build included).
    void putAutoChoice(const AutoChoiceRecord& record);
    // Replaces the folder's manifest whole or not at all.
    bool save(const QString& folder) const;

private:
    QJsonObject m_object;
};
