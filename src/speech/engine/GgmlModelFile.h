#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The whisper.cpp ggml model format, checked before the engine sees a file.
// whisper.cpp itself aborts the process on a file cut inside its header and
// silently loads garbage from a file cut inside its tensors, so every model
// goes through validateModelFile() first.
namespace ggmlmodel {

constexpr quint32 magic = 0x67676d6c;  // "lmgg" on disk

struct HyperParameters {
    qint32 nVocab = 0;
    qint32 nAudioCtx = 0;
    qint32 nAudioState = 0;
    qint32 nAudioHead = 0;
    qint32 nAudioLayer = 0;
    qint32 nTextCtx = 0;
    qint32 nTextState = 0;
    qint32 nTextHead = 0;
    qint32 nTextLayer = 0;
    qint32 nMels = 0;
    qint32 ftype = 0;
};

// One tensor as stored: its header, then `dataBytes` bytes at `dataOffset`.
struct TensorInfo {
    QByteArray name;
    int type = 0;     // ggml_type
    int nDims = 0;
    qint64 ne[4] = {1, 1, 1, 1};  // innermost first
    qint64 headerOffset = 0;
    qint64 dataOffset = 0;
    qint64 dataBytes = 0;
    qint64 rows() const { return ne[1] * ne[2] * ne[3]; }
};

struct ModelFileInfo {
    HyperParameters hparams;
    qint32 weightFtype = 0;           // ggml_ftype, without the quantization version
    qint32 quantizationVersion = 0;   // GGML_QNT_VERSION of a quantized file, else 0
    qint64 fileSize = 0;
    qint64 tensorsOffset = 0;         // end of header, mel filters and vocabulary
    int tensorCount = 0;
    int vocabularyCount = 0;  // tokens stored in the file (id of end-of-text)
    QList<TensorInfo> tensors;
    bool isQuantized() const;
    bool multilingual() const { return hparams.nVocab >= 51865; }
    // "tiny", "base", "small", "medium", "large" by encoder depth, else "custom".
    QString modelType() const;
};

// A model file's kind as the user knows it: "tiny.en", "small", "large", from
// the header's dimensions (encoder depth, vocabulary), and its size. For
// naming a file only: nothing past the header is checked. None when the file
// is no ggml Whisper model.
struct ModelKind {
    QString name;    // "tiny.en", "base", "custom"
    qint64 bytes = 0;
};
std::optional<ModelKind> readModelKind(const QString& path);

// Number of tensors a complete file holds for these layer counts.
int expectedTensorCount(int audioLayers, int textLayers);

// Whether whisper.cpp keeps this tensor in the model's weight type (f16 or a
// quantized type): the 2-D matrices. Biases, layer norms, both positional
// embeddings (f32) and the conv weights (3-D, f16) keep their own types.
bool storedInWeightType(const QByteArray& name, int nDims);

// The type whisper.cpp expects for a tensor of a file with this weight
// ftype (GGML_FTYPE_*), as a ggml_type.
int expectedTensorType(const QByteArray& name, int nDims, qint32 weightFtype);

enum class Use {
    engine,          // the file is about to be loaded by whisper.cpp
    quantizerInput,  // also accepts all-f32 files, which the quantizer can read
};

// Reads the header, mel filters, vocabulary and every tensor header, and
// checks that each tensor has the type whisper.cpp expects for the file's
// weight type (f16 or a quantized type, whose sizes come from ggml's block
// layout) and that the tensor data exactly fills the file. A quantized file
// must carry the quantization version of the ggml we build. When
// expectedSha1 (hex) is given, the whole file's SHA-1 must match it. Throws
// SpeechEngineError (invalidModelFile or checksumMismatch) with the cause as
// detail.
ModelFileInfo validateModelFile(const QString& path, const QByteArray& expectedSha1Hex = {}, Use use = Use::engine);

// Lower-case hex SHA-1 of a file; empty if it cannot be read.
QByteArray sha1OfFile(const QString& path);

}  // namespace ggmlmodel
