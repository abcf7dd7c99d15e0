#pragma once

#include "settings/ModelVariant.h"

#include <QByteArray>
#include <QString>

// Quantizes a full-precision ggml Whisper file (mostly f16, or all f32) into
// q8_0 or q5_1 with ggml's own block quantizers, the way whisper.cpp expects
// such a file: the same header with ftype = quantized type + quantization
// version x 1000, mel filters and vocabulary copied byte for byte, the 2-D
// weight matrices (token embedding included) quantized, and every other
// tensor (biases, layer norms, positional embeddings, conv weights) kept as
// it is; conv weights of an all-f32 input become f16, as the engine needs.
//
// The input is validated first (and checked against inputSha1Hex when it is
// given). The output is written to a temporary file beside it, validated as
// an engine file and renamed into place only when complete, so a failure or
// a crash never leaves a partial model under the output name.
//
// Throws SpeechEngineError: invalidModelFile / checksumMismatch for the input,
// quantizationFailed for an input that is already quantized or a variant that
// is not a quantized one, fileSystemError when the output cannot be written.
namespace modelquant {

struct Summary {
    ModelVariant variant = ModelVariant::f16;
    int tensors = 0;
    int quantizedTensors = 0;
    qint64 inputBytes = 0;
    qint64 outputBytes = 0;
};

Summary quantizeModel(const QString& inputFile, const QString& outputFile, ModelVariant variant,
                      const QByteArray& inputSha1Hex = {});

// "model-q8_0.bin", "model-q5_1.bin": a variant's file name in a model folder.
QString variantFileName(ModelVariant variant);

}  // namespace modelquant
