// wendra-cli quantize IN.bin OUT.bin q8_0|q5_1
// Quantizes a full-precision ggml Whisper file with ggml's own quantizers.
// The output appears complete or not at all.
#include "cli/CliCommand.h"
#include "settings/ModelVariant.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/SpeechErrors.h"

#include <QFileInfo>

namespace {

const QString usageText = QStringLiteral("usage: wendra-cli quantize IN.bin OUT.bin q8_0|q5_1");

int runQuantize(const QStringList& args)
{
    // Exactly three arguments are required, and neither path may look like an option.
    if (args.size() != 3 || args[0].startsWith(QLatin1Char('-')) || args[1].startsWith(QLatin1Char('-')))
        return cli::fail(usageText, 2);
    const QString in = args[0];
    const QString out = args[1];
    const auto variant = ModelVariants::fromRawValue(args[2]);
    // Only quantized variants are valid targets; a known full-precision variant name is refused
    // too.
    if (!variant || !ModelVariants::isQuantized(*variant))
        return cli::fail(QStringLiteral("unknown quantization type '%1': choose q8_0 or q5_1").arg(args[2]), 2);
    if (!QFileInfo(in).isFile())
        return cli::fail(QStringLiteral("%1: no such file").arg(in));
    // canonicalFilePath resolves symlinks and relative paths, so the same file under two names is
    // caught. For an output that does not exist yet it is empty, so it cannot match the existing
    // input.
    if (QFileInfo(in).canonicalFilePath() == QFileInfo(out).canonicalFilePath())
        return cli::fail(QStringLiteral("the output would replace the input; name another file"));
    try {
        // A SpeechError from the quantizer is reported as its message with exit 1.
        const modelquant::Summary s = modelquant::quantizeModel(in, out, *variant);
        // Reports how many tensors were quantized out of all tensors, plus the output and input
        // sizes in decimal megabytes with one decimal.
        cli::writeOut(QStringLiteral("%1: %2, %3 of %4 tensors quantized, %5 MB (from %6 MB)\n")
                          .arg(out, args[2]).arg(s.quantizedTensors).arg(s.tensors)
                          .arg(double(s.outputBytes) / 1e6, 0, 'f', 1).arg(double(s.inputBytes) / 1e6, 0, 'f', 1));
        return 0;
    } catch (const SpeechError& e) {
        return cli::fail(e.message());
    }
}

const CliRegistration reg{{
    QStringLiteral("quantize"),
    QStringLiteral("quantize IN.bin OUT.bin q8_0|q5_1"),
    QStringLiteral("Quantizes a full-precision ggml Whisper model (smaller; try it with probe-model before use)."),
    runQuantize,
}};

}  // namespace
