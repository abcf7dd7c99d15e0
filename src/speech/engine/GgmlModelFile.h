#pragma once

#include <QByteArray>
#include <QString>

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

struct ModelFileInfo {
    HyperParameters hparams;
    qint64 fileSize = 0;
    int tensorCount = 0;
    int vocabularyCount = 0;  // tokens stored in the file (id of end-of-text)
    bool multilingual() const { return hparams.nVocab >= 51865; }
    // "tiny", "base", "small", "medium", "large" by encoder depth, else "custom".
    QString modelType() const;
};

// Number of tensors a complete file holds for these layer counts.
int expectedTensorCount(int audioLayers, int textLayers);

// Reads the header, mel filters, vocabulary and every tensor header, and
// checks that the tensor data exactly fills the file. When expectedSha1 (hex)
// is given, the whole file's SHA-1 must match it. Throws SpeechEngineError
// (invalidModelFile or checksumMismatch) with the cause as detail.
ModelFileInfo validateModelFile(const QString& path, const QByteArray& expectedSha1Hex = {});

// Lower-case hex SHA-1 of a file; empty if it cannot be read.
QByteArray sha1OfFile(const QString& path);

}  // namespace ggmlmodel
