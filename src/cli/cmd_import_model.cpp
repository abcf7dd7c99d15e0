// wendra-cli import-model CT2_FOLDER OUT_FILE
// Converts a CTranslate2 Whisper model folder (as faster-whisper uses) into a
// ggml model.bin for the speech engine, then checks the result.
#include "cli/CliCommand.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"

#include <QFileInfo>

namespace {

int runImportModel(const QStringList& args)
{
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-')) || args[1].startsWith(QLatin1Char('-')))
        return cli::fail(QStringLiteral("usage: wendra-cli import-model CT2_FOLDER OUT_FILE"), 2);
    const QString folder = args[0];
    const QString out = args[1];
    if (!QFileInfo(folder).isDir())
        return cli::fail(QStringLiteral("%1 is not a folder").arg(folder));
    try {
        const ct2::ConversionSummary s = ct2::convertToGgml(folder, out);
        const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(out);
        cli::writeOut(QStringLiteral("%1: Whisper %2%3, %4 encoder + %5 decoder layers, width %6, from %7 weights, %8 MB\n")
                          .arg(out, info.modelType(), s.multilingual ? QString() : QStringLiteral(".en"))
                          .arg(s.audioLayers).arg(s.textLayers).arg(s.state)
                          .arg(s.sourceWeightType).arg(double(s.outputBytes) / 1e6, 0, 'f', 1));
        return 0;
    } catch (const SpeechError& e) {
        return cli::fail(e.message());
    }
}

const CliRegistration reg{{
    QStringLiteral("import-model"),
    QStringLiteral("import-model CT2_FOLDER OUT_FILE"),
    QStringLiteral("Converts a CTranslate2 Whisper model folder into a ggml model file for the speech engine."),
    runImportModel,
}};

}  // namespace
