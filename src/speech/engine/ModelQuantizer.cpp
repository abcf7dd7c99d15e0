/*
 * Converts a full-precision Whisper file to q8_0 or q5_1 in a single forward pass over the input.
 * quantizeModel checks the request and the input, opens a temporary output beside the target, and
 * copies the header with its weight type patched. It then walks the tensor list, sending weight
 * matrices through quantizeTensor, 3-D f32 tensors through convertToF16 and the rest through
 * copyTensor. All three read the shared Input at each tensor's recorded offset and append to the
 * shared Output, so tensors keep their input order and each header sits just before its data.
 */
#include "speech/engine/ModelQuantizer.h"

#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"

#include <ggml.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace modelquant {

namespace {

// Any refusal about the request or the input's content becomes quantizationFailed, with why as the
// detail.
[[noreturn]] void refuse(const QString& why)
{
    throw SpeechEngineError(SpeechEngineError::Code::quantizationFailed, why);
}

// The detail reads the path, a colon, then why, under fileSystemError.
[[noreturn]] void cannotWrite(const QString& path, const QString& why)
{
    throw SpeechEngineError(SpeechEngineError::Code::fileSystemError, path + QStringLiteral(": ") + why);
}

ggml_type targetType(ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::q8_0: return GGML_TYPE_Q8_0;
    case ModelVariant::q5_1: return GGML_TYPE_Q5_1;
    case ModelVariant::f16: break;
    }
    // f16 breaks out of the switch to here; refuse never returns, so the function needs no value
    // after it.
    refuse(QStringLiteral("%1 is not a quantized type; choose q8_0 or q5_1").arg(ModelVariants::rawValue(variant)));
}

ggml_ftype targetFtype(ggml_type type)
{
    return type == GGML_TYPE_Q8_0 ? GGML_FTYPE_MOSTLY_Q8_0 : GGML_FTYPE_MOSTLY_Q5_1;
}

// Reads the input at given offsets; every read must be whole (the file was
// validated, so a short read means it changed underneath us).
class Input {
public:
    // A failure to open is reported as invalidModelFile, since this is the model being read.
    explicit Input(const QString& path) : m_file(path), m_path(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, path + QStringLiteral(": ") + m_file.errorString());
    }
    void read(qint64 offset, void* into, qint64 bytes)
    {
        // A failed seek or a short read both mean the validated layout no longer fits the file.
        if (!m_file.seek(offset) || m_file.read(static_cast<char*>(into), bytes) != bytes)
            throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile,
                                    m_path + QStringLiteral(": changed while it was being read"));
    }
    QByteArray read(qint64 offset, qint64 bytes)
    {
        // Leaving the buffer uninitialised is enough, because the read below fills every byte or
        // throws.
        QByteArray b(bytes, Qt::Uninitialized);
        read(offset, b.data(), bytes);
        return b;
    }

private:
    QFile m_file;
    QString m_path;
};

class Output {
public:
    explicit Output(QFileDevice& file) : m_file(file) {}
    void i32(qint32 v) { write(&v, 4); }
    void write(const void* data, qint64 n)
    {
        if (m_file.write(static_cast<const char*>(data), n) != n)
            cannotWrite(m_file.fileName(), m_file.errorString());
    }
    void write(const QByteArray& b) { write(b.constData(), b.size()); }
    void tensorHeader(const ggmlmodel::TensorInfo& t, ggml_type type)
    {
        // Fields in order: dimension count, name length, type, each extent, then the name bytes
        // with no terminator.
        i32(t.nDims);
        i32(qint32(t.name.size()));
        i32(qint32(type));
        for (int d = 0; d < t.nDims; ++d)
            i32(qint32(t.ne[d]));
        write(t.name);
    }

private:
    QFileDevice& m_file;
};

// Rows handled per step: about four million values, so even the token
// embedding of a large model never sits in memory as floats all at once.
qint64 rowsPerStep(qint64 rowLength)
{
    // 1<<22 is 4,194,304 values, so a 1280-value row gives 3,276 rows per step; a row longer than
    // that still gets 1.
    return std::max<qint64>(1, (qint64(1) << 22) / rowLength);
}

void quantizeTensor(Input& in, Output& out, const ggmlmodel::TensorInfo& t, ggml_type type)
{
    const qint64 n = t.ne[0];
    const qint64 rows = t.rows();
    const auto source = ggml_type(t.type);
    const size_t sourceRow = ggml_row_size(source, n);
    const size_t targetRow = ggml_row_size(type, n);
    const qint64 step = rowsPerStep(n);
    // The buffers are sized once for a full step and reused; the last, shorter step uses only
    // their front.
    std::vector<char> raw(size_t(step) * sourceRow);
    std::vector<float> values(size_t(step * n));
    std::vector<char> packed(size_t(step) * targetRow);
    for (qint64 row = 0; row < rows; row += step) {
        // e.g. 5,000 rows in steps of 3,276 gives counts of 3,276 then 1,724.
        const qint64 count = std::min(step, rows - row);
        in.read(t.dataOffset + row * qint64(sourceRow), raw.data(), count * qint64(sourceRow));
        if (source == GGML_TYPE_F16)
            ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(raw.data()), values.data(), count * n);
        else
            std::memcpy(values.data(), raw.data(), size_t(count * n) * sizeof(float));
        // Start 0 and no importance matrix: each step quantizes its own rows from the buffer's
        // start.
        const size_t written = ggml_quantize_chunk(type, values.data(), packed.data(), 0, count, n, nullptr);
        // Quantized rows have a fixed size per type, so any other total means the data would not
        // line up with the header just written.
        if (written != size_t(count) * targetRow)
            refuse(QStringLiteral("ggml quantized %1 into an unexpected size").arg(QString::fromLatin1(t.name)));
        out.write(packed.data(), qint64(written));
    }
}

void convertToF16(Input& in, Output& out, const ggmlmodel::TensorInfo& t)
{
    const qint64 n = t.ne[0];
    const qint64 rows = t.rows();
    const qint64 step = rowsPerStep(n);
    std::vector<float> values(size_t(step * n));
    std::vector<ggml_fp16_t> half(size_t(step * n));
    for (qint64 row = 0; row < rows; row += step) {
        const qint64 count = std::min(step, rows - row);
        // Offsets assume 4-byte f32 source values, matching the F32 test at the call site.
        in.read(t.dataOffset + row * n * qint64(sizeof(float)), values.data(), count * n * qint64(sizeof(float)));
        ggml_fp32_to_fp16_row(values.data(), half.data(), count * n);
        out.write(half.data(), count * n * qint64(sizeof(ggml_fp16_t)));
    }
}

void copyTensor(Input& in, Output& out, const ggmlmodel::TensorInfo& t)
{
    // Reads go in 16 MiB blocks, so a 40 MiB tensor goes as 16, 16 and 8 MiB, the last clipped by
    // min.
    constexpr qint64 block = qint64(1) << 24;
    for (qint64 done = 0; done < t.dataBytes; done += block)
        out.write(in.read(t.dataOffset + done, std::min(block, t.dataBytes - done)));
}

}  // namespace

QString variantFileName(ModelVariant variant)
{
    return QStringLiteral("model-%1.bin").arg(ModelVariants::rawValue(variant));
}

Summary quantizeModel(const QString& inputFile, const QString& outputFile, ModelVariant variant,
                      const QByteArray& inputSha1Hex)
{
    // This is checked before anything is opened, so a request for f16 fails without reading the
    // input.
    const ggml_type type = targetType(variant);
    const ggmlmodel::ModelFileInfo info =
        ggmlmodel::validateModelFile(inputFile, inputSha1Hex, ggmlmodel::Use::quantizerInput);
    if (info.weightFtype != GGML_FTYPE_MOSTLY_F16 && info.weightFtype != GGML_FTYPE_ALL_F32)
        refuse(QStringLiteral("%1 is already stored as %2, not as f16 or f32 weights")
                   .arg(inputFile, QLatin1String(ggml_type_name(ggml_ftype_to_ggml_type(ggml_ftype(info.weightFtype))))));
    // Every weight tensor is checked before output starts; e.g. a 1000-value row against 32-value
    // blocks leaves 8 over and is refused.
    for (const ggmlmodel::TensorInfo& t : info.tensors)
        if (ggmlmodel::storedInWeightType(t.name, t.nDims) && t.ne[0] % ggml_blck_size(type) != 0)
            refuse(QStringLiteral("rows of %1 (%2 values) do not fill whole %3 blocks")
                       .arg(QString::fromLatin1(t.name)).arg(t.ne[0]).arg(QLatin1String(ggml_type_name(type))));

    const QFileInfo target(outputFile);
    if (!QDir().mkpath(target.absolutePath()))
        cannotWrite(outputFile, QStringLiteral("cannot create its folder"));
    // Beside the output, so the final rename stays on one file system.
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        cannotWrite(outputFile, temporary.errorString());
    // Owner read-write and read-only for group and others, since this file becomes the model under
    // the output name.
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                             | QFileDevice::ReadOther);

    Input in(inputFile);
    Output out(temporary);
    Summary summary;
    summary.variant = variant;
    summary.inputBytes = info.fileSize;

    // Header with the new weight type, then mel filters and vocabulary as they are.
    QByteArray head = in.read(0, info.tensorsOffset);
    const qint32 ftype = targetFtype(type) + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;
    // The weight type is the int32 at byte 44, after a 4-byte field and ten int32 fields; only it
    // is overwritten.
    std::memcpy(head.data() + 4 + 10 * 4, &ftype, 4);
    out.write(head);

    for (const ggmlmodel::TensorInfo& t : info.tensors) {
        // This uses the same test as the block check above, so every tensor quantized here has
        // already passed it.
        if (ggmlmodel::storedInWeightType(t.name, t.nDims)) {
            out.tensorHeader(t, type);
            quantizeTensor(in, out, t, type);
            ++summary.quantizedTensors;
        } else if (t.type == GGML_TYPE_F32 && t.nDims == 3) {
            out.tensorHeader(t, GGML_TYPE_F16);  // conv weights of an all-f32 file
            convertToF16(in, out, t);
        } else {
            // Everything else, such as the f16 tensors of a mostly-f16 file, is copied with its
            // own type.
            out.tensorHeader(t, ggml_type(t.type));
            copyTensor(in, out, t);
        }
        ++summary.tensors;
    }
    // Flushing and syncing before close puts the bytes on disk before the rename makes them
    // visible under the output name.
    if (!temporary.flush() || ::fsync(temporary.handle()) != 0)
        cannotWrite(outputFile, temporary.errorString());
    temporary.close();

    // Our own output must pass the same checks as any model the engine loads.
    const ggmlmodel::ModelFileInfo written = ggmlmodel::validateModelFile(temporary.fileName());
    // Reopening the closed temporary catches a layout mistake now rather than at load time.
    if (written.tensorCount != info.tensorCount || written.weightFtype != targetFtype(type))
        refuse(QStringLiteral("the quantized file does not match its source"));
    summary.outputBytes = written.fileSize;

    // Both names share a folder, so the rename replaces any existing output in one step.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(outputFile).constData()) != 0)
        cannotWrite(outputFile, QString::fromLocal8Bit(std::strerror(errno)));
    // Auto-removal is switched off only after the rename; any earlier throw leaves the temporary
    // to be deleted when it goes out of scope.
    temporary.setAutoRemove(false);
    return summary;
}

}  // namespace modelquant
