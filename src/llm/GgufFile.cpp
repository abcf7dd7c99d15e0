#include "llm/GgufFile.h"

#include <ggml.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace gguf {

namespace {

enum ValueType : quint32 {
    U8 = 0, I8, U16, I16, U32, I32, F32, BOOL, STRING, ARRAY, U64, I64, F64, TypeCount
};

qint64 scalarSize(quint32 type)
{
    switch (type) {
    case U8: case I8: case BOOL: return 1;
    case U16: case I16: return 2;
    case U32: case I32: case F32: return 4;
    case U64: case I64: case F64: return 8;
    default: return -1;
    }
}

// Bounds-checked reading of the mapped file; any read past the end sets
// `failed` and returns zeros.
struct Reader {
    const uchar* data;
    qint64 size;
    qint64 at = 0;
    bool failed = false;

    bool take(void* out, qint64 n)
    {
        if (failed || n < 0 || n > size - at) {
            failed = true;
            return false;
        }
        if (out)
            std::memcpy(out, data + at, size_t(n));
        at += n;
        return true;
    }
    template <typename T>
    T read()
    {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    QByteArray string()
    {
        const quint64 n = read<quint64>();
        if (failed || n > quint64(size - at)) {
            failed = true;
            return {};
        }
        QByteArray s(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += qint64(n);
        return s;
    }
    bool skipValue(quint32 type, int depth = 0)
    {
        if (type == STRING) {
            string();
            return !failed;
        }
        if (type == ARRAY) {
            if (depth > 0) {  // nested arrays are not used by any model file
                failed = true;
                return false;
            }
            const quint32 itemType = read<quint32>();
            const quint64 count = read<quint64>();
            if (failed || itemType >= TypeCount)
                return failed = true, false;
            if (itemType == STRING || itemType == ARRAY) {
                // Every element takes at least 8 bytes: a count beyond that is a lie.
                if (count > quint64(size - at) / 8)
                    return failed = true, false;
                for (quint64 i = 0; i < count && !failed; ++i)
                    skipValue(itemType, depth + 1);
                return !failed;
            }
            const qint64 item = scalarSize(itemType);
            if (count > quint64(size - at) / quint64(item))
                return failed = true, false;
            at += qint64(count) * item;
            return true;
        }
        const qint64 n = scalarSize(type);
        if (n < 0)
            return failed = true, false;
        return take(nullptr, n);
    }
};

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

Checked check(const QString& path)
{
    const QString shown = fileName(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("\u201c%1\u201d cannot be opened: %2").arg(shown, file.errorString())};
    const qint64 size = file.size();
    if (size < 24)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is not a language model in GGUF format.").arg(shown)};
    const uchar* data = file.map(0, size);
    if (!data)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d cannot be read: %2").arg(shown, file.errorString())};

    Reader r{data, size};
    char magic[4];
    r.take(magic, 4);
    if (std::memcmp(magic, "GGUF", 4) != 0)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is not a language model in GGUF format.").arg(shown)};
    const quint32 version = r.read<quint32>();
    if (version < 2 || version > 3)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is a GGUF file of version %2, which this version of Wendra "
                                             "cannot read.").arg(shown).arg(version)};
    const quint64 tensorCount = r.read<quint64>();
    const quint64 kvCount = r.read<quint64>();
    const QString damaged = QStringLiteral("\u201c%1\u201d is damaged or incomplete; download it again.").arg(shown);
    // A metadata entry takes at least 12 bytes, a tensor record at least 24.
    if (kvCount > quint64(size) / 12 || tensorCount > quint64(size) / 24)
        return {std::nullopt, damaged};

    Summary summary;
    summary.tensorCount = qint64(tensorCount);
    quint64 alignment = 32;
    for (quint64 i = 0; i < kvCount && !r.failed; ++i) {
        const QByteArray key = r.string();
        const quint32 type = r.read<quint32>();
        if (r.failed || type >= TypeCount)
            return {std::nullopt, damaged};
        if (type == STRING && (key == "general.architecture" || key == "general.name")) {
            const QString value = QString::fromUtf8(r.string());
            (key == "general.name" ? summary.name : summary.architecture) = value;
        } else if (type == U32 && key == "general.alignment") {
            alignment = r.read<quint32>();
        } else {
            if (key == "tokenizer.chat_template" && type == STRING)
                summary.hasChatTemplate = true;
            r.skipValue(type);
        }
    }
    if (r.failed)
        return {std::nullopt, damaged};
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return {std::nullopt, damaged};
    if (summary.architecture.isEmpty())
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is a GGUF file but not a language model (it names no "
                                             "model architecture).").arg(shown)};

    struct Tensor { quint64 offset; quint64 bytes; };
    std::vector<Tensor> tensors;
    tensors.reserve(size_t(tensorCount));
    for (quint64 i = 0; i < tensorCount; ++i) {
        r.string();
        const quint32 dims = r.read<quint32>();
        if (r.failed || dims == 0 || dims > 4)
            return {std::nullopt, damaged};
        quint64 ne[4] = {1, 1, 1, 1};
        for (quint32 d = 0; d < dims; ++d)
            ne[d] = r.read<quint64>();
        const quint32 type = r.read<quint32>();
        const quint64 offset = r.read<quint64>();
        if (r.failed || type >= GGML_TYPE_COUNT)
            return {std::nullopt, damaged};
        const auto ggmlType = ggml_type(type);
        const qint64 block = ggml_blck_size(ggmlType);
        if (block <= 0 || ggml_type_size(ggmlType) == 0 || ne[0] % quint64(block) != 0)
            return {std::nullopt, damaged};
        // The element count must fit: no dimension may make the product overflow.
        quint64 rows = 1;
        for (int d = 1; d < 4; ++d) {
            if (ne[d] != 0 && rows > quint64(size) / ne[d])
                return {std::nullopt, damaged};
            rows *= ne[d];
        }
        if (ne[0] > quint64(size) * quint64(block))
            return {std::nullopt, damaged};
        const quint64 rowBytes = quint64(ggml_row_size(ggmlType, int64_t(ne[0])));
        if (rowBytes != 0 && rows > quint64(size) / rowBytes)
            return {std::nullopt, damaged};
        tensors.push_back({offset, rowBytes * rows});
    }
    const quint64 dataStart = (quint64(r.at) + alignment - 1) / alignment * alignment;
    if (dataStart > quint64(size))
        return {std::nullopt, damaged};
    const quint64 dataSize = quint64(size) - dataStart;
    for (const Tensor& t : tensors) {
        if (t.offset > dataSize || t.bytes > dataSize - t.offset)
            return {std::nullopt, damaged};
    }
    if (tensors.empty())
        return {std::nullopt, damaged};
    return {summary, {}};
}

}  // namespace gguf
