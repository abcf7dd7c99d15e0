// The models on disk: their folders and files, opening one, and the
// quantized variants made beside model.bin with the automatic choice among
// them, all remembered in the folder's manifest (ModelManifest).
#include "speech/engine/WhisperKitService.h"

#include "speech/engine/CpuSupport.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/IdleCores.h"
#include "speech/engine/ModelManifest.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/VariantChoice.h"

#include "settings/ConsoleLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

// The file name is the same in every size's folder; installModelFile and downloadModel give the
// staged copy this name before the folder is moved into place.
QString WhisperKitService::modelFileName()
{
    return QStringLiteral("model.bin");
}

// One folder per size, named by the size's identifier; the manifest and any quantized variants sit
// in it beside model.bin.
QString WhisperKitService::modelFolder(ModelSize size) const
{
    return m_config.modelsDirectory + QLatin1Char('/') + ModelSizes::modelIdentifier(size);
}

QString WhisperKitService::modelFile(ModelSize size) const
{
    return modelFolder(size) + QLatin1Char('/') + modelFileName();
}

// f16 maps to model.bin itself, so callers can treat the full-precision file as one more variant
// path.
QString WhisperKitService::variantFile(ModelSize size, ModelVariant variant) const
{
    if (!ModelVariants::isQuantized(variant))
        return modelFile(size);
    return modelFolder(size) + QLatin1Char('/') + modelquant::variantFileName(variant);
}

// Any SpeechError from openModel or prewarm reaches the caller; loadQuantizedVariant catches it to
// fall back to f16. An empty sha1 tells openModel nothing is known about the file.
std::unique_ptr<SpeechRecognizer> WhisperKitService::loadEngineFromFile(const QString& path, const QByteArray& sha1) const
{
    std::unique_ptr<SpeechRecognizer> engine = m_config.openModel(path, sha1);
    if (m_config.prewarm)
        engine->prewarm();
    return engine;
}

// A size counts as installed when its folder exists, whether or not model.bin is inside. The
// staging folders start with a dot, so they never match an identifier here.
QList<ModelSize> WhisperKitService::availableModels() const
{
    QList<ModelSize> sizes;
    for (ModelSize size : ModelSizes::allCases())
        if (QFileInfo(modelFolder(size)).isDir())
            sizes << size;
    return sizes;
}

// ---------------------------------------------------------------- quantized variants

namespace {

using VariantRecord = ModelManifest::VariantRecord;
using AutoChoiceRecord = ModelManifest::AutoChoiceRecord;

std::optional<VariantRecord> readVariantRecord(const QString& folder, ModelVariant variant)
{
    return ModelManifest::read(folder).variant(variant);
}

// Rewrites the manifest with one variant's record replaced (or removed),
// keeping every other key; the file is replaced whole or not at all.
bool writeVariantRecord(const QString& folder, ModelVariant variant, const std::optional<VariantRecord>& record)
{
    // The whole manifest is read and saved again so the other variants, autoChoice and the model's
    // own record survive the change.
    ModelManifest manifest = ModelManifest::read(folder);
    manifest.setVariant(variant, record);
    return manifest.save(folder);
}

// The variant's file as made from the current model.bin: kept when its
// record says it was made from this model.bin and its size matches, else
// made anew (the record then holds no verdict). Throws SpeechError when it
// cannot be made, leaving neither file nor record behind.
VariantRecord currentVariantFile(const QString& folder, const QString& base, const QString& path,
                                 ModelVariant variant, const QByteArray& baseSha1)
{
    // A sideloaded model.bin has no manifest: its own hash ties the variant to it.
    const QByteArray from = baseSha1.isEmpty() ? ggmlmodel::sha1OfFile(base) : baseSha1;
    // Reuse example: the record says from = the current model.bin's hash and bytes = 260000000,
    // and the file on disk is 260000000 bytes, so it is kept along with its verdict. If model.bin
    // was replaced or the file was cut short, it is made again. When `from` is empty, no record
    // matches.
    std::optional<VariantRecord> record = readVariantRecord(folder, variant);
    if (record && !from.isEmpty() && record->from == from && record->bytes > 0
        && QFileInfo(path).size() == record->bytes)
        return *record;
    try {
        const modelquant::Summary made = modelquant::quantizeModel(base, path, variant, baseSha1);
        // The fresh record has no probe verdict and no engine, so the caller's trial always runs
        // on a newly made file.
        VariantRecord fresh;
        fresh.file = QFileInfo(path).fileName();
        fresh.bytes = made.outputBytes;
        fresh.sha1 = ggmlmodel::sha1OfFile(path);
        fresh.from = from;
        return fresh;
    } catch (const SpeechError&) {
        QFile::remove(path);  // an older variant of another model.bin
        // Dropping the record as well keeps a later call from trusting a record whose file is
        // gone.
        writeVariantRecord(folder, variant, std::nullopt);
        throw;
    }
}

// putAutoChoice files the record under the processor, engine and model size that chooseVariant
// reads it back by.
bool writeAutoChoice(const QString& folder, const AutoChoiceRecord& record)
{
    ModelManifest manifest = ModelManifest::read(folder);
    manifest.putAutoChoice(record);
    return manifest.save(folder);
}

// Whole milliseconds with no decimals, e.g. 812.6 gives "813 ms".
QString milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 0);
}

}  // namespace

// A null return is not an error: the caller then loads model.bin. Each reason for falling back is
// written to the console once, by useFullPrecision.
std::unique_ptr<SpeechRecognizer> WhisperKitService::loadQuantizedVariant(ModelSize size, ModelVariant variant,
                                                                          const QByteArray& baseSha1) const
{
    const QString name = ModelVariants::rawValue(variant);
    const QString folder = modelFolder(size);
    const QString path = variantFile(size, variant);
    auto useFullPrecision = [&](const QString& why) -> std::unique_ptr<SpeechRecognizer> {
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("Loading the f16 model instead of %1: ").arg(name), why);
        return nullptr;
    };

    std::optional<VariantRecord> record;
    try {
        record = currentVariantFile(folder, modelFile(size), path, variant, baseSha1);
    } catch (const SpeechError& e) {
        return useFullPrecision(QStringLiteral("it could not be made (%1)").arg(e.message()));
    }

    // A verdict only counts for the engine build that produced it; a new build runs the trial
    // again.
    const QString engine = ModelProbe::engineFingerprint();
    if (record->probe.isEmpty() || record->engine != engine) {
        const ModelProbe::Result trial = m_config.probeModel(path, m_config.threads, false);
        // A trial that never started leaves probe and engine as they were, so the test above holds
        // again at the next load.
        if (trial.started) {
            record->probe = ModelProbe::verdictName(trial.verdict);
            record->probeDetail = trial.detail;
            record->engine = engine;
        }
        // Without a verdict on record the trial simply runs again next time.
        writeVariantRecord(folder, variant, record);
        // A failed verdict was just saved, so the next load takes the branch below and skips the
        // trial.
        if (!trial.passed())
            return useFullPrecision(ModelProbe::describe(trial));
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("Using the %1 model: ").arg(name),
                      QStringLiteral("it passed a trial run in %1 ms").arg(trial.elapsedMs));
    } else if (record->probe != ModelProbe::verdictName(ModelProbe::Verdict::ok)) {
        // The stored verdict is rebuilt into a Result only so describe() can word it. An unknown
        // verdict name counts as failed.
        ModelProbe::Result earlier;
        earlier.started = true;
        earlier.verdict = ModelProbe::verdictFromName(record->probe).value_or(ModelProbe::Verdict::failed);
        earlier.detail = record->probeDetail;
        return useFullPrecision(ModelProbe::describe(earlier));
    }

    // The variant is opened with its own SHA-1 from the record, not the base model's.
    try {
        return loadEngineFromFile(path, record->sha1);
    } catch (const SpeechError& e) {
        // Damaged since its trial: made again at the next load.
        QFile::remove(path);
        // Removing the record too means the next load makes the file again and runs a fresh trial.
        writeVariantRecord(folder, variant, std::nullopt);
        return useFullPrecision(QStringLiteral("it did not load (%1)").arg(e.message()));
    }
}

ModelVariant WhisperKitService::chooseVariant(ModelSize size, const QByteArray& baseSha1,
                                              const std::shared_ptr<std::atomic_bool>& cancel) const
{
    const QList<ModelVariant> candidates = variantchoice::candidates(size);
    // With no candidates for this size, there is nothing to time and the manifest is not touched.
    if (candidates.isEmpty())
        return ModelVariant::f16;
    const QString folder = modelFolder(size);
    const QString base = modelFile(size);
    AutoChoiceRecord choice;
    choice.cpu = cpusupport::processorName();
    choice.engine = ModelProbe::engineFingerprint();
    // The model's byte count is part of the key, so a replaced model.bin of another size is timed
    // afresh.
    choice.modelBytes = QFileInfo(base).size();
    const std::optional<ModelVariant> known =
        ModelManifest::read(folder).autoChoice(choice.cpu, choice.engine, choice.modelBytes);
    // A remembered variant is trusted only while it is f16 or still a candidate; otherwise
    // everything is timed again.
    if (known && (*known == ModelVariant::f16 || candidates.contains(*known)))
        return *known;

    const QString service = QStringLiteral("WhisperKitService");
    auto checkCancel = [&] {
        if (cancel && cancel->load())
            throw SpeechEngineError(SpeechEngineError::Code::cancelled);
    };
    // Every file is timed with the same number of threads.
    const int threads = m_config.threads > 0 ? m_config.threads : idlecores::threadsForNextPass();
    const ModelProbe::Result f16 = m_config.probeModel(base, threads, true);
    checkCancel();
    // No autoChoice is written on this path, so the next load of this size times everything again.
    if (!f16.passed() || f16.encoderMs <= 0.0) {
        // Nothing learnt about the variants: timed again at the next load.
        console::line(service, QStringLiteral("Loading the f16 model without timing the others: "),
                      f16.passed() ? QStringLiteral("its encoder time was not reported") : ModelProbe::describe(f16));
        return ModelVariant::f16;
    }
    // f16 enters the measurements as passing with its encoder time; the variants are appended
    // after it.
    QList<variantchoice::Measurement> measured{{ModelVariant::f16, true, f16.encoderMs}};
    choice.encoderMs.insert(ModelVariants::rawValue(ModelVariant::f16), f16.encoderMs);
    QStringList failures;  // "q8_0: it crashed …"
    for (ModelVariant variant : candidates) {
        const QString name = ModelVariants::rawValue(variant);
        const QString path = variantFile(size, variant);
        VariantRecord record;
        try {
            record = currentVariantFile(folder, base, path, variant, baseSha1);
        } catch (const SpeechError& e) {
            // A variant that cannot be made still counts as a failed measurement, so the choice
            // goes ahead among the rest.
            measured.append({variant, false, 0.0});
            failures << QStringLiteral("%1 could not be made (%2)").arg(name, e.message());
            continue;
        }
        checkCancel();
        const ModelProbe::Result trial = m_config.probeModel(path, threads, true);
        checkCancel();
        // A child that could not be started aborts the timing without saving a choice; any variant
        // files already made are kept.
        if (!trial.started) {
            console::line(service, QStringLiteral("Loading the f16 model without timing %1: ").arg(name), ModelProbe::describe(trial));
            return ModelVariant::f16;
        }
        record.probe = ModelProbe::verdictName(trial.verdict);
        record.probeDetail = trial.detail;
        record.engine = choice.engine;
        // The verdict is saved at once, so it survives a cancellation on a later candidate.
        writeVariantRecord(folder, variant, record);
        measured.append({variant, trial.passed(), trial.encoderMs});
        if (!trial.passed())
            failures << name + QStringLiteral(": ") + ModelProbe::describe(trial);
        else if (trial.encoderMs > 0.0)
            choice.encoderMs.insert(name, trial.encoderMs);
        else
            failures << name + QStringLiteral(": its encoder time was not reported");
    }

    // variantchoice::choose decides from the measurements; the choice is saved with every positive
    // encoder time gathered.
    choice.variant = variantchoice::choose(size, measured);
    writeAutoChoice(folder, choice);
    // A variant that lost is not kept on disk; one the user picks later is made again.
    for (ModelVariant variant : candidates) {
        if (variant == choice.variant)
            continue;
        QFile::remove(variantFile(size, variant));
        writeVariantRecord(folder, variant, std::nullopt);
    }

    QStringList times;
    // This gives a detail such as "encoder f16 812 ms, q8_0 540 ms".
    for (auto it = choice.encoderMs.constBegin(); it != choice.encoderMs.constEnd(); ++it)
        times << QStringLiteral("%1 %2").arg(it.key(), milliseconds(it.value().toDouble()));
    QString detail = QStringLiteral("timed on this processor, encoder %1").arg(times.join(QStringLiteral(", ")));
    if (!failures.isEmpty())
        detail += QStringLiteral("; ") + failures.join(QStringLiteral("; "));
    // One console line gives the winner, the times and any failures.
    console::line(service, QStringLiteral("Using the %1 model: ").arg(ModelVariants::rawValue(choice.variant)), detail);
    return choice.variant;
}
