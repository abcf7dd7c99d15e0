#pragma once

#include <QString>

// Converts a CTranslate2 Whisper model folder (model.bin plus vocabulary.txt
// or vocabulary.json, as faster-whisper uses) into one whisper.cpp ggml file.
//
// Weights become f16 (conv weights included: the engine needs them in f16),
// biases, layer norms and positional embeddings stay f32; fused attention
// projections are split into query/key/value; the Slaney mel filter bank is
// computed; the vocabulary is turned back from GPT-2's byte-to-unicode text
// into raw bytes. int8 and bf16 inputs are dequantised first.
//
// Refuses, with SpeechEngineError::conversionFailed and the cause as detail,
// anything it cannot convert faithfully: another model type, an untied output
// projection, a truncated or damaged file, a missing vocabulary. The output is
// written to a temporary file and renamed into place only when complete.
namespace ct2 {

struct ConversionSummary {
    int audioLayers = 0;
    int textLayers = 0;
    int state = 0;
    int vocabularySize = 0;
    bool multilingual = false;
    QString sourceWeightType;  // "float16", "float32", "int8", ...
    qint64 outputBytes = 0;
};

ConversionSummary convertToGgml(const QString& ct2Folder, const QString& outputFile);

}  // namespace ct2
