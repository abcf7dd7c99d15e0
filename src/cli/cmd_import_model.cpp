// wendra-cli import-model CT2_FOLDER OUT_FILE [--quantize q8_0|q5_1]
// Converts a CTranslate2 Whisper model folder (as faster-whisper uses) into a
// ggml model.bin for the speech engine, then checks the result. With
// --quantize the converted weights are quantized on the way; the
// full-precision intermediate never outlives the command.
#include "cli/CliCommand.h"
#include "settings/ModelVariant.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/SpeechErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString usageText = QStringLiteral("usage: wendra-cli import-model CT2_FOLDER OUT_FILE [--quantize q8_0|q5_1]");

int runImportModel(const QStringList& args)
{
    QStringList paths;
    std::optional<ModelVariant> quantize;
    for (int i = 0; i < args.size(); ++i) {
        // --quantize may appear anywhere among the two paths.
        if (args[i] == QLatin1String("--quantize")) {
            if (i + 1 >= args.size())
                return cli::fail(QStringLiteral("--quantize needs a type: q8_0 or q5_1"), 2);
            quantize = ModelVariants::fromRawValue(args[++i]);
            // A known variant that is not quantized is rejected the same way as an unknown name.
            if (!quantize || !ModelVariants::isQuantized(*quantize))
                return cli::fail(QStringLiteral("unknown quantization type '%1': choose q8_0 or q5_1").arg(args[i]), 2);
        } else if (args[i].startsWith(QLatin1Char('-'))) {
            return cli::fail(QStringLiteral("unknown option '%1'\n%2").arg(args[i], usageText), 2);
        } else {
            paths << args[i];
        }
    }
    // Exactly the input folder and the output file are required, in that order.
    if (paths.size() != 2)
        return cli::fail(usageText, 2);
    const QString folder = paths[0];
    const QString out = paths[1];
    if (!QFileInfo(folder).isDir())
        return cli::fail(QStringLiteral("%1 is not a folder").arg(folder));
    try {
        // Without --quantize, the conversion writes straight to the output file.
        QString converted = out;
        std::optional<QTemporaryDir> scratch;
        if (quantize) {
            // Beside the output: the f16 weights can be larger than /tmp.
            const QString outFolder = QFileInfo(out).absolutePath();
            QDir().mkpath(outFolder);
            // The working folder sits beside the output, and QTemporaryDir deletes it with its
            // contents when scratch goes out of scope, on return or on a thrown SpeechError.
            scratch.emplace(outFolder + QStringLiteral("/.wendra-import-XXXXXX"));
            if (!scratch->isValid())
                return cli::fail(QStringLiteral("cannot create a working folder in %1").arg(outFolder));
            converted = scratch->filePath(QStringLiteral("model-f16.bin"));
        }
        // The summary gives the source weight type, the layer counts, the width and the output
        // size that the report line uses.
        const ct2::ConversionSummary s = ct2::convertToGgml(folder, converted);
        qint64 bytes = s.outputBytes;
        QString weights = QStringLiteral("from %1 weights").arg(s.sourceWeightType);
        if (quantize) {
            // Reads the f16 intermediate and writes the final file, so the reported size becomes
            // the quantized one.
            const modelquant::Summary q = modelquant::quantizeModel(converted, out, *quantize);
            bytes = q.outputBytes;
            weights += QStringLiteral(", quantized to %1").arg(ModelVariants::rawValue(*quantize));
        }
        // Both paths validate the file actually written at `out`; an invalid file throws
        // SpeechError and exits 1.
        const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(out);
        // ".en" marks a model that is not multilingual. Sizes are decimal megabytes with one
        // decimal; for example, 487654321 bytes shows as 487.7 MB.
        cli::writeOut(QStringLiteral("%1: Whisper %2%3, %4 encoder + %5 decoder layers, width %6, %7, %8 MB\n")
                          .arg(out, info.modelType(), s.multilingual ? QString() : QStringLiteral(".en"))
                          .arg(s.audioLayers).arg(s.textLayers).arg(s.state)
                          .arg(weights).arg(double(bytes) / 1e6, 0, 'f', 1));
        return 0;
    } catch (const SpeechError& e) {
        return cli::fail(e.message());
    }
}

const CliRegistration reg{{
    QStringLiteral("import-model"),
    QStringLiteral("import-model CT2_FOLDER OUT_FILE [--quantize q8_0|q5_1]"),
    QStringLiteral("Converts a CTranslate2 Whisper model folder into a ggml model file for the speech engine."),
    runImportModel,
}};

}  // namespace
