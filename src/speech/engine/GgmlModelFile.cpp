/*
 * Validates a whisper.cpp ggml model file without loading it: it reads the header, mel bank and
 * vocabulary, then walks every tensor header up to the end of the file. Each read is
 * bounds-checked by Reader, and any failure throws invalidModelFile naming the path. Tensor types
 * are checked against the type derived from the header's ftype via expectedTensorType. The tensor
 * count must equal expectedTensorCount, the same count the converter produces. The result records
 * the hyperparameters and each tensor's offsets and sizes. A SHA-1 check of the whole file follows
 * if one is given. readModelKind is a lighter probe that returns nothing rather than throwing.
 */
#include "speech/engine/GgmlModelFile.h"

#include "speech/engine/SpeechErrors.h"

#include <ggml.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace ggmlmodel {

namespace {

[[noreturn]] void invalid(const QString& path, const QString& why)
{
    throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, path + QStringLiteral(": ") + why);
}

class Reader {
public:
    // Holds references to the file and the path, so a Reader must not outlive either; here both
    // are locals of validateModelFile.
    Reader(QFile& file, const QString& path) : m_file(file), m_path(path) {}

    qint32 i32(const char* what)
    {
        qint32 v = 0;
        if (m_file.read(reinterpret_cast<char*>(&v), sizeof v) != sizeof v)
            invalid(m_path, QStringLiteral("file ends inside the %1").arg(QLatin1String(what)));
        return v;  // the format is little-endian, like every machine we build for
    }
    // The bound is checked before seeking, because seek() alone would accept a position past the
    // end.
    void skip(qint64 bytes, const char* what)
    {
        if (bytes < 0 || m_file.pos() + bytes > m_file.size())
            invalid(m_path, QStringLiteral("file ends inside the %1").arg(QLatin1String(what)));
        m_file.seek(m_file.pos() + bytes);
    }
    QByteArray bytes(qint64 n, const char* what)
    {
        if (n < 0 || m_file.pos() + n > m_file.size())
            invalid(m_path, QStringLiteral("file ends inside the %1").arg(QLatin1String(what)));
        return m_file.read(n);
    }
    bool atEnd() const { return m_file.pos() == m_file.size(); }

private:
    QFile& m_file;
    const QString& m_path;
};

bool inRange(qint32 v, qint32 lo, qint32 hi)
{
    return v >= lo && v <= hi;
}

// ggml_type of the weights of a file's ftype (without the quantization
// version), or -1 when whisper.cpp cannot load it. ggml's own mapping aborts
// the process on an unknown value, so only known ones are passed to it.
int weightType(qint32 ftype)
{
    // Values not listed, and the two refused here, give -1 and never reach
    // ggml_ftype_to_ggml_type.
    switch (ftype) {
    case GGML_FTYPE_UNKNOWN:
    case GGML_FTYPE_MOSTLY_Q4_1_SOME_F16:
        return -1;
    case GGML_FTYPE_ALL_F32: case GGML_FTYPE_MOSTLY_F16: case GGML_FTYPE_MOSTLY_Q4_0: case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q8_0: case GGML_FTYPE_MOSTLY_Q5_0: case GGML_FTYPE_MOSTLY_Q5_1: case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K: case GGML_FTYPE_MOSTLY_Q4_K: case GGML_FTYPE_MOSTLY_Q5_K: case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS: case GGML_FTYPE_MOSTLY_IQ2_XS: case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S: case GGML_FTYPE_MOSTLY_IQ4_NL: case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S: case GGML_FTYPE_MOSTLY_IQ4_XS: case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_BF16: case GGML_FTYPE_MOSTLY_MXFP4: case GGML_FTYPE_MOSTLY_NVFP4: case GGML_FTYPE_MOSTLY_Q1_0:
        return ggml_ftype_to_ggml_type(ggml_ftype(ftype));
    }
    return -1;
}

}  // namespace

// For a 2-D tensor this decides the f16 or quantised weight type; the conv biases and positional
// embeddings are 2-D but remain f32.
bool storedInWeightType(const QByteArray& name, int nDims)
{
    // whisper.cpp's own quantizer: every 2-D tensor except these.
    return nDims == 2 && name != "encoder.conv1.bias" && name != "encoder.conv2.bias"
           && name != "encoder.positional_embedding" && name != "decoder.positional_embedding";
}

// Example in an f16 file: a 2-D attention weight expects F16, "encoder.conv1.bias" F32, and a 3-D
// conv weight F16. A quantised file still expects conv weights in F16, and only an all-F32 file
// keeps them F32.
int expectedTensorType(const QByteArray& name, int nDims, qint32 weightFtype)
{
    const int wtype = weightType(weightFtype);
    if (wtype < 0)
        return -1;
    if (storedInWeightType(name, nDims))
        return wtype;
    if (nDims == 3)  // the two conv weights
        return wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    return GGML_TYPE_F32;
}

bool ModelFileInfo::isQuantized() const
{
    const int wtype = weightType(weightFtype);
    return wtype >= 0 && ggml_is_quantized(ggml_type(wtype));
}

QString ModelFileInfo::modelType() const
{
    switch (hparams.nAudioLayer) {
    case 4: return QStringLiteral("tiny");
    case 6: return QStringLiteral("base");
    case 12: return QStringLiteral("small");
    case 24: return QStringLiteral("medium");
    case 32: return QStringLiteral("large");
    default: return QStringLiteral("custom");
    }
}

// Reads only the magic and the eleven header ints: index 1 is nVocab and 5 is nAudioLayer.
// Unreadable or foreign files give nullopt; no error is thrown.
std::optional<ModelKind> readModelKind(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint32 header[12] = {};
    if (file.read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header) || quint32(header[0]) != magic)
        return std::nullopt;
    ModelFileInfo info;
    info.hparams.nVocab = header[1];
    info.hparams.nAudioLayer = header[5];
    const QString type = info.modelType();
    // ".en" is added to a known size when the vocabulary is not multilingual; "custom" never gets
    // it.
    return ModelKind{type == QLatin1String("custom") || info.multilingual() ? type : type + QStringLiteral(".en"),
                     file.size()};
}

// 7 encoder tensors (positional embedding, two conv weight and bias pairs, final norm), 15 per
// encoder block, 4 decoder tensors (positional, token embedding, final norm) and 24 per decoder
// block.
int expectedTensorCount(int audioLayers, int textLayers)
{
    return 7 + 15 * audioLayers + 4 + 24 * textLayers;
}

ModelFileInfo validateModelFile(const QString& path, const QByteArray& expectedSha1Hex, Use use)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        invalid(path, QStringLiteral("no such file"));
    if (!file.open(QIODevice::ReadOnly))
        invalid(path, file.errorString());

    ModelFileInfo info;
    info.fileSize = file.size();
    Reader r(file, path);

    const qint32 m = r.i32("magic number");
    if (quint32(m) != magic)
        invalid(path, QStringLiteral("not a ggml Whisper model (magic %1)").arg(quint32(m), 8, 16, QLatin1Char('0')));

    HyperParameters& h = info.hparams;
    h.nVocab = r.i32("header");
    h.nAudioCtx = r.i32("header");
    h.nAudioState = r.i32("header");
    h.nAudioHead = r.i32("header");
    h.nAudioLayer = r.i32("header");
    h.nTextCtx = r.i32("header");
    h.nTextState = r.i32("header");
    h.nTextHead = r.i32("header");
    h.nTextLayer = r.i32("header");
    h.nMels = r.i32("header");
    h.ftype = r.i32("header");

    // These ranges bound every later size computation; heads must divide the state evenly.
    const bool sane = inRange(h.nVocab, 51864, 51866) && inRange(h.nAudioCtx, 1, 1500)
                      && inRange(h.nAudioState, 64, 4096) && inRange(h.nAudioHead, 1, 64)
                      && inRange(h.nAudioLayer, 1, 64) && inRange(h.nTextCtx, 1, 448)
                      && h.nTextState == h.nAudioState && inRange(h.nTextHead, 1, 64)
                      && inRange(h.nTextLayer, 1, 64) && (h.nMels == 80 || h.nMels == 128)
                      && h.nAudioState % h.nAudioHead == 0 && h.nTextState % h.nTextHead == 0;
    if (!sane)
        invalid(path, QStringLiteral("implausible model header"));
    // ftype = weight type + quantization version x 1000, as whisper.cpp reads it.
    if (h.ftype < 0 || weightType(h.ftype % GGML_QNT_VERSION_FACTOR) < 0)
        invalid(path, QStringLiteral("unknown weight type %1").arg(h.ftype));
    // Example: ftype 1 is weight type 1 (mostly f16) in quantization version 0.
    info.weightFtype = h.ftype % GGML_QNT_VERSION_FACTOR;
    info.quantizationVersion = h.ftype / GGML_QNT_VERSION_FACTOR;
    // All-f32 files pass validation for other uses but are refused for the engine.
    if (info.weightFtype == GGML_FTYPE_ALL_F32 && use == Use::engine)
        invalid(path, QStringLiteral("all-f32 models are not supported; convert with f16 weights"));
    if (info.isQuantized() && info.quantizationVersion != GGML_QNT_VERSION)
        invalid(path, QStringLiteral("quantized in format version %1; this build reads version %2 (quantize it again)")
                          .arg(info.quantizationVersion).arg(GGML_QNT_VERSION));

    // Mel filter bank.
    const qint32 nMel = r.i32("mel filters");
    const qint32 nFft = r.i32("mel filters");
    if (nMel != h.nMels || nFft != 201)
        invalid(path, QStringLiteral("mel filter bank of %1 x %2 does not fit the model").arg(nMel).arg(nFft));
    // nMel is 80 or 128 and nFft 201 here, so the skipped length is at most 128 * 201 * 4 bytes.
    r.skip(qint64(nMel) * nFft * 4, "mel filters");

    // Vocabulary.
    const qint32 nWords = r.i32("vocabulary");
    if (!inRange(nWords, 1, h.nVocab))
        invalid(path, QStringLiteral("vocabulary of %1 tokens does not fit the model").arg(nWords));
    for (qint32 i = 0; i < nWords; ++i) {
        const qint32 len = r.i32("vocabulary");
        if (!inRange(len, 0, 1024))
            invalid(path, QStringLiteral("vocabulary entry %1 is damaged").arg(i));
        r.skip(len, "vocabulary");
    }
    info.vocabularyCount = nWords;
    info.tensorsOffset = file.pos();

    // Tensors until the end of the file: every header must be whole and every
    // tensor's data must be there, with nothing left over.
    const int expected = expectedTensorCount(h.nAudioLayer, h.nTextLayer);
    while (!r.atEnd()) {
        TensorInfo t;
        t.headerOffset = file.pos();
        const qint32 nDims = r.i32("tensor header");
        const qint32 nameLen = r.i32("tensor header");
        const qint32 type = r.i32("tensor header");
        // Also rejects a type beyond GGML_TYPE_COUNT before it is cast to ggml_type, so later ggml
        // calls receive only real enum values.
        if (!inRange(nDims, 1, 4) || !inRange(nameLen, 1, 255) || !inRange(type, 0, GGML_TYPE_COUNT - 1))
            invalid(path, QStringLiteral("tensor %1 has a damaged header").arg(info.tensorCount));
        const auto gtype = ggml_type(type);
        if (ggml_blck_size(gtype) <= 0 || ggml_type_size(gtype) == 0)
            invalid(path, QStringLiteral("tensor %1 has an unknown type %2").arg(info.tensorCount).arg(type));
        qint64 ne[4] = {1, 1, 1, 1};
        qint64 elements = 1;
        for (int d = 0; d < nDims; ++d) {
            ne[d] = r.i32("tensor header");
            // Each dimension is at most 2^24 and the running product is capped at 2^34, so the
            // byte size below stays far within qint64.
            if (!inRange(qint32(ne[d]), 1, 1 << 24))
                invalid(path, QStringLiteral("tensor %1 has an impossible shape").arg(info.tensorCount));
            elements *= ne[d];
            if (elements > (qint64(1) << 34))
                invalid(path, QStringLiteral("tensor %1 is impossibly large").arg(info.tensorCount));
        }
        const QByteArray name = r.bytes(nameLen, "tensor name");
        // The first dimension must be whole blocks so ggml_row_size matches the stored layout.
        if (ne[0] % ggml_blck_size(gtype) != 0)
            invalid(path, QStringLiteral("tensor %1 does not fit its block size").arg(QString::fromLatin1(name)));
        const int expectedType = expectedTensorType(name, nDims, info.weightFtype);
        if (gtype != expectedType) {
            // The specific f16 message is shown only for a conv weight (3-D) in a non-f32 file;
            // everything else gets the general type message.
            if (expectedType == GGML_TYPE_F16 && !storedInWeightType(name, nDims))
                invalid(path, QStringLiteral("%1 must be stored as f16").arg(QString::fromLatin1(name)));
            invalid(path, QStringLiteral("tensor %1 is stored as %2 in a file of %3 weights")
                              .arg(QString::fromLatin1(name), QLatin1String(ggml_type_name(gtype)),
                                   QLatin1String(ggml_type_name(ggml_type(expectedType)))));
        }
        // Quantized rows are whole blocks: ggml's row size covers every type.
        const qint64 bytes = qint64(ggml_row_size(gtype, ne[0])) * (elements / ne[0]);
        t.dataOffset = file.pos();
        r.skip(bytes, "tensor data");
        t.name = name;
        t.type = type;
        t.nDims = nDims;
        std::copy(std::begin(ne), std::end(ne), std::begin(t.ne));
        t.dataBytes = bytes;
        info.tensors.append(t);
        // The count is checked inside the loop, so a file with extra tensors is rejected as soon
        // as the count passes the limit, without reading further.
        if (++info.tensorCount > expected)
            invalid(path, QStringLiteral("more tensors than a model of this shape holds"));
    }
    if (info.tensorCount != expected)
        invalid(path, QStringLiteral("holds %1 of %2 tensors (file truncated?)").arg(info.tensorCount).arg(expected));

    if (!expectedSha1Hex.isEmpty()) {
        const QByteArray actual = sha1OfFile(path);
        // sha1OfFile gives lowercase hex, so the expected digest is lowercased before comparing;
        // an unreadable file gives an empty digest, which is reported as a mismatch.
        if (actual != expectedSha1Hex.toLower())
            throw SpeechEngineError(SpeechEngineError::Code::checksumMismatch,
                                    QStringLiteral("%1: SHA-1 %2, expected %3")
                                        .arg(path, QString::fromLatin1(actual), QString::fromLatin1(expectedSha1Hex)));
    }
    return info;
}

QByteArray sha1OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // addData reads the whole device in chunks, so large files are hashed without being loaded
    // into memory.
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

}  // namespace ggmlmodel
