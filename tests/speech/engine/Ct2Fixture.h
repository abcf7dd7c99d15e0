#pragma once

#include <QByteArray>
#include <QString>

// Writes small, structurally real CTranslate2 Whisper folders (model.bin and
// vocabulary.txt) for converter and model-file tests: one encoder and one
// decoder layer of width 64, random weights, the real vocabulary size.
namespace ct2fixture {

struct Options {
    QByteArray specName = "WhisperSpec";
    bool untiedProjection = false;  // a real decoder/projection/weight instead of the alias
    bool int8Weights = false;       // 2-D weights as int8 with per-row scales
    bool multilingual = false;      // 51865 tokens, end-of-text at 50257
    bool withVocabulary = true;
    qint64 truncateTo = -1;         // cut model.bin to this many bytes
};

// Returns the path of the folder's model.bin.
QString writeModel(const QString& folder, const Options& options = {});

// The byte-level text GPT-2's vocabulary uses for one raw byte.
QString byteToken(unsigned char byte);

}  // namespace ct2fixture
