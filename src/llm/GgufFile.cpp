/*
 * Checks a GGUF model file before ggml and llama.cpp load it, refusing inputs that their readers
 * would assert, abort or divide by zero on. check maps the file and hands its bytes to checkBytes,
 * which first reads the header. It then walks every metadata entry with the bounds-checked Reader,
 * recording where each value lies. Next it revisits those places to fill a Summary and test the
 * tokenizer and per-layer arrays. Finally it reads the tensor records and requires each tensor's
 * bytes to lie inside the aligned data section. Any failure returns no summary and a sentence
 * naming the file.
 */
#include "llm/GgufFile.h"

#include <ggml.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cstring>
#include <vector>

namespace gguf {

namespace {

// The numbers follow the type codes as stored in the file; TypeCount is the first code that names
// no type.
enum ValueType : quint32 {
    U8 = 0, I8, U16, I16, U32, I32, F32, BOOL, STRING, ARRAY, U64, I64, F64, TypeCount
};

// ggml's reader refuses longer strings and arrays.
constexpr quint64 maxStringLength = quint64(1) << 30;
constexpr quint64 maxArrayItems = quint64(1) << 30;

// Byte size of a fixed-size type; -1 for STRING, ARRAY and unknown codes, which callers treat as a
// refusal.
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

// Bounds-checked reading of the file's bytes; any read past the end sets
// `failed` and returns zeros.
struct Reader {
    const uchar* data;
    qint64 size;
    qint64 at = 0;
    bool failed = false;

    // The test is written as n > size - at so a large n cannot overflow at + n. A null out only
    // skips bytes. Once failed is set, every later read fails as well.
    bool take(void* out, qint64 n)
    {
        if (failed || n < 0 || n > size - at) {
            failed = true;
            return false;
        }
        if (out && n > 0)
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
    // The string's bytes, not copied (they live as long as the file's bytes).
    QByteArray string()
    {
        // A 64-bit length precedes the bytes, and it is checked against what remains before at
        // moves.
        const quint64 n = read<quint64>();
        if (failed || n > maxStringLength || n > quint64(size - at)) {
            failed = true;
            return {};
        }
        QByteArray s = QByteArray::fromRawData(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += qint64(n);
        return s;
    }
};

// One metadata entry: where its value lies, for a second look.
struct Entry {
    quint32 type = 0;      // the entry's type; ARRAY for arrays
    quint32 itemType = 0;  // arrays: the type of the items
    quint64 count = 1;     // arrays: the number of items
    qint64 valueAt = 0;    // scalars: the value; arrays: the first item
};

// Reads one entry's value (after its key and type) and records where it lies.
bool readValue(Reader& r, quint32 type, Entry& e)
{
    e.type = type;
    if (type == ARRAY) {
        e.itemType = r.read<quint32>();
        e.count = r.read<quint64>();
        // A failed read returns zeros, so r.failed is tested together with the values it produced.
        if (r.failed || e.itemType >= TypeCount || e.itemType == ARRAY || e.count > maxArrayItems)
            return false;  // ggml's reader refuses nested arrays
        e.valueAt = r.at;
        // Strings vary in length, so each one is walked to find where the array ends.
        if (e.itemType == STRING) {
            // Every string takes at least 8 bytes: a count beyond that is a lie.
            if (e.count > quint64(r.size - r.at) / 8)
                return false;
            for (quint64 i = 0; i < e.count && !r.failed; ++i)
                r.string();
            return !r.failed;
        }
        const qint64 item = scalarSize(e.itemType);
        // Compared by division so count * item cannot overflow; for example, 100 U32 items need
        // 400 bytes left.
        if (e.count > quint64(r.size - r.at) / quint64(item))
            return false;
        r.at += qint64(e.count) * item;
        return true;
    }
    e.valueAt = r.at;
    if (type == STRING) {
        r.string();
        return !r.failed;
    }
    const qint64 n = scalarSize(type);
    // An unknown type gives n = -1 and is refused. take with a null target only steps past the
    // value.
    return n > 0 && r.take(nullptr, n);
}

enum class Items { integers, floats, strings };

// Keys llama.cpp may read as a per-layer array through getters that assert
// on the item type, by their name after the architecture's prefix.
const QHash<QByteArray, Items>& layerArrays()
{
    static const QHash<QByteArray, Items> table{
        {"feed_forward_length", Items::integers},
        {"attention.head_count", Items::integers},
        {"attention.head_count_kv", Items::integers},
        {"attention.sliding_window_pattern", Items::integers},
        {"attention.recurrent_layers", Items::integers},
        {"rope.dimension_sections", Items::integers},
        {"target_layers", Items::integers},
        {"deepstack_mapping", Items::integers},
        {"swiglu_clamp_exp", Items::floats},
        {"swiglu_clamp_shexp", Items::floats},
        {"classifier.output_labels", Items::strings},
    };
    return table;
}

bool itemsFit(Items kind, quint32 itemType)
{
    switch (kind) {
    // BOOL counts as an integer item here, alongside I32 and U32.
    case Items::integers: return itemType == I32 || itemType == U32 || itemType == BOOL;
    case Items::floats: return itemType == F32;
    case Items::strings: return itemType == STRING;
    }
    return false;
}

}  // namespace

Checked check(const QString& path)
{
    // Messages show only the file name, never the full path.
    const QString shown = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("\u201c%1\u201d cannot be opened: %2").arg(shown, file.errorString())};
    const qint64 size = file.size();
    // 24 bytes are the magic, the version and the two 64-bit counts: the smallest possible header.
    if (size < 24)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is not a language model in GGUF format.").arg(shown)};
    // The mapping stays valid while file is open, which lasts through checkBytes; the strings
    // Reader returns point into it.
    const uchar* data = file.map(0, size);
    if (!data)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d cannot be read: %2").arg(shown, file.errorString())};
    return checkBytes(data, size, shown);
}

Checked checkBytes(const uchar* data, qint64 size, const QString& shown)
{
    const QString notGguf = QStringLiteral("\u201c%1\u201d is not a language model in GGUF format.").arg(shown);
    // Repeated here because checkBytes can also be called directly with bytes held in memory.
    if (size < 24)
        return {std::nullopt, notGguf};
    Reader r{data, size};
    char magic[4];
    r.take(magic, 4);
    if (std::memcmp(magic, "GGUF", 4) != 0)
        return {std::nullopt, notGguf};
    const quint32 version = r.read<quint32>();
    if (version < 2 || version > 3)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is a GGUF file of version %2, which this version of Wendra "
                                             "cannot read.").arg(shown).arg(version)};
    const quint64 tensorCount = r.read<quint64>();
    const quint64 kvCount = r.read<quint64>();
    const QString damaged = QStringLiteral("\u201c%1\u201d is damaged or incomplete; download it again.").arg(shown);
    const auto malformed = [&](const QByteArray& key) {
        return Checked{std::nullopt, QStringLiteral("\u201c%1\u201d is damaged: its entry \u201c%2\u201d does not hold "
                                                    "what a language model's must (wrong type or length).")
                                         .arg(shown, QString::fromUtf8(key))};
    };
    // A metadata entry takes at least 12 bytes, a tensor record at least 24.
    if (kvCount > quint64(size) / 12 || tensorCount > quint64(size) / 24)
        return {std::nullopt, damaged};

    // First pass: every entry's key, type and place, within the file.
    QHash<QByteArray, Entry> entries;
    // Reserving is bounded, because kvCount was just limited by the file size.
    entries.reserve(qsizetype(kvCount));
    for (quint64 i = 0; i < kvCount; ++i) {
        const QByteArray key = r.string();
        const quint32 type = r.read<quint32>();
        // The type code is tested before readValue, so an unknown code counts as damage.
        if (r.failed || type >= TypeCount)
            return {std::nullopt, damaged};
        // ggml's reader asserts on an empty key and refuses a repeated one.
        if (key.isEmpty() || entries.contains(key))
            return {std::nullopt, damaged};
        Entry e;
        if (!readValue(r, type, e))
            return {std::nullopt, damaged};
        entries.insert(key, e);
    }

    const auto stringAt = [&](qint64 at) {
        Reader s{data, size, at};
        return QString::fromUtf8(s.string());
    };
    // scalarAt reads without bounds checks; it relies on readValue having confirmed that the value
    // fits within the file.
    const auto scalarAt = [&](qint64 at, qint64 bytes) {
        quint64 v = 0;
        std::memcpy(&v, data + at, size_t(bytes));  // little-endian, as GGUF and this machine
        return v;
    };

    Summary summary;
    summary.tensorCount = qint64(tensorCount);
    if (const auto it = entries.constFind("general.architecture"); it != entries.cend() && it->type == STRING)
        summary.architecture = stringAt(it->valueAt);
    if (const auto it = entries.constFind("general.name"); it != entries.cend() && it->type == STRING)
        summary.name = stringAt(it->valueAt);
    if (const auto it = entries.constFind("tokenizer.chat_template"); it != entries.cend() && it->type == STRING)
        summary.hasChatTemplate = true;

    // general.alignment: ggml reads it as one U32 and aborts on anything else.
    quint64 alignment = 32;
    if (const auto it = entries.constFind("general.alignment"); it != entries.cend()) {
        if (it->type != U32)
            return malformed(it.key());
        alignment = scalarAt(it->valueAt, 4);
        // Must be a power of two: x & (x - 1) clears the lowest set bit, so 32 & 31 = 0 but 24 &
        // 23 = 16.
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
            return malformed(it.key());
    }
    // Only a U16 count above one is refused; any other type or value passes this test.
    if (const auto it = entries.constFind("split.count"); it != entries.cend() && it->type == U16
        && scalarAt(it->valueAt, 2) > 1)
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is one part of a model split into several files; Wendra "
                                             "needs the whole model in one file.").arg(shown)};

    // The vocabulary.
    const auto arrayOf = [&](const char* key, std::initializer_list<quint32> itemTypes) -> std::optional<bool> {
        // Three answers: nullopt when the key is absent; false when it is not an array of one of
        // the given item types; true when it is.
        const auto it = entries.constFind(QByteArray(key));
        if (it == entries.cend())
            return std::nullopt;
        if (it->type != ARRAY)
            return false;
        for (quint32 t : itemTypes)
            if (it->itemType == t)
                return true;
        return false;
    };
    if (auto ok = arrayOf("tokenizer.ggml.tokens", {STRING})) {
        if (!*ok)
            return malformed("tokenizer.ggml.tokens");
        // operator[] finds an existing entry here, since arrayOf has just found the key.
        const Entry& tokens = entries["tokenizer.ggml.tokens"];
        // The vocabulary size is read as a 32-bit count.
        if (tokens.count > 0x7fffffffu)
            return malformed("tokenizer.ggml.tokens");
        summary.vocabularySize = qint64(tokens.count);
        // llama.cpp asserts that no two tokens are alike.
        QSet<QByteArray> seen;
        seen.reserve(qsizetype(tokens.count));
        Reader s{data, size, tokens.valueAt};
        for (quint64 i = 0; i < tokens.count; ++i) {
            QByteArray word = s.string();
            // Empty tokens get a name from their index before the duplicate test, so several empty
            // tokens do not collide with each other.
            if (word.isEmpty())
                word = "[EMPTY_" + QByteArray::number(i) + ']';
            if (seen.contains(word))
                return malformed("tokenizer.ggml.tokens");
            seen.insert(word);
        }
    }
    // When present, scores and token types must have the stated item type and exactly one item per
    // counted token.
    for (const auto& [key, itemType] : {std::pair{"tokenizer.ggml.scores", F32}, std::pair{"tokenizer.ggml.token_type", I32}}) {
        if (auto ok = arrayOf(key, {itemType})) {
            if (!*ok || qint64(entries[QByteArray(key)].count) != summary.vocabularySize)
                return malformed(key);
        }
    }
    // The remaining tokenizer arrays are only type-checked; their lengths are not compared with
    // anything.
    if (auto ok = arrayOf("tokenizer.ggml.merges", {STRING}); ok && !*ok)
        return malformed("tokenizer.ggml.merges");
    if (auto ok = arrayOf("tokenizer.ggml.precompiled_charsmap", {I8, U8}); ok && !*ok)
        return malformed("tokenizer.ggml.precompiled_charsmap");
    if (auto ok = arrayOf("tokenizer.ggml.suppress_tokens", {I32, U32}); ok && !*ok)
        return malformed("tokenizer.ggml.suppress_tokens");

    // Per-layer values: an array must hold the items the getter asserts on.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it->type != ARRAY)
            continue;
        const QByteArray& key = it.key();
        // Any key under xielu. must hold floats, whatever follows the prefix.
        if (key.startsWith("xielu.")) {
            if (!itemsFit(Items::floats, it->itemType))
                return malformed(key);
            continue;
        }
        // The prefix ends at the first dot; for example, arch.feed_forward_length is looked up as
        // feed_forward_length. Keys with no dot, or a leading one, are skipped.
        const qsizetype dot = key.indexOf('.');
        if (dot <= 0)
            continue;
        const auto kind = layerArrays().constFind(key.mid(dot + 1));
        if (kind != layerArrays().cend() && !itemsFit(*kind, it->itemType))
            return malformed(key);
    }

    // Checked after the metadata tests, so a file with a damaged entry reports that first.
    if (summary.architecture.isEmpty())
        return {std::nullopt, QStringLiteral("\u201c%1\u201d is a GGUF file but not a language model (it names no "
                                             "model architecture).").arg(shown)};

    struct Tensor { quint64 offset; quint64 bytes; };
    std::vector<Tensor> tensors;
    // Reserving is bounded, because tensorCount was limited by size / 24.
    tensors.reserve(size_t(tensorCount));
    QSet<QByteArray> names;
    for (quint64 i = 0; i < tensorCount; ++i) {
        const QByteArray name = r.string();
        const quint32 dims = r.read<quint32>();
        // Names must be unique and shorter than ggml's name limit; a tensor has one to four
        // dimensions.
        if (r.failed || dims == 0 || dims > 4 || name.size() >= GGML_MAX_NAME || names.contains(name))
            return {std::nullopt, damaged};
        names.insert(name);
        quint64 ne[4] = {1, 1, 1, 1};
        // Unread dimensions stay 1, so the row product below covers every case alike.
        for (quint32 d = 0; d < dims; ++d)
            ne[d] = r.read<quint64>();
        // ggml's reader divides by the dimensions (a zero one stops the
        // process with SIGFPE); a real tensor has none.
        if (ne[0] == 0 || ne[1] == 0 || ne[2] == 0 || ne[3] == 0)
            return {std::nullopt, damaged};
        const quint32 type = r.read<quint32>();
        const quint64 offset = r.read<quint64>();
        if (r.failed || type >= GGML_TYPE_COUNT)
            return {std::nullopt, damaged};
        const auto ggmlType = ggml_type(type);
        const qint64 block = ggml_blck_size(ggmlType);
        // The first dimension must be a whole number of blocks for the type.
        if (block <= 0 || ggml_type_size(ggmlType) == 0 || ne[0] % quint64(block) != 0)
            return {std::nullopt, damaged};
        // The element count must fit: no dimension may make the product overflow.
        quint64 rows = 1;
        // rows is the product of dimensions 1 to 3. Each step is bounded by the file size first,
        // so the product cannot wrap.
        for (int d = 1; d < 4; ++d) {
            if (ne[d] != 0 && rows > quint64(size) / ne[d])
                return {std::nullopt, damaged};
            rows *= ne[d];
        }
        // Bounds ne[0] before ggml_row_size multiplies it.
        if (ne[0] > quint64(size) * quint64(block))
            return {std::nullopt, damaged};
        const quint64 rowBytes = quint64(ggml_row_size(ggmlType, int64_t(ne[0])));
        // After this test, rowBytes * rows is at most the file size, so the recorded byte count
        // cannot overflow.
        if (rowBytes != 0 && rows > quint64(size) / rowBytes)
            return {std::nullopt, damaged};
        tensors.push_back({offset, rowBytes * rows});
    }
    // Rounds the end of the tensor records up to the alignment; for example, with 32 and records
    // ending at 1000, data starts at (1000 + 31) / 32 * 32 = 1024.
    const quint64 dataStart = (quint64(r.at) + alignment - 1) / alignment * alignment;
    if (dataStart > quint64(size))
        return {std::nullopt, damaged};
    const quint64 dataSize = quint64(size) - dataStart;
    for (const Tensor& t : tensors) {
        // Offsets count from dataStart. The test uses a subtraction so offset + bytes cannot
        // overflow.
        if (t.offset > dataSize || t.bytes > dataSize - t.offset)
            return {std::nullopt, damaged};
    }
    // A file with no tensors is refused as damaged.
    if (tensors.empty())
        return {std::nullopt, damaged};
    // On success the summary comes with an empty message.
    return {summary, {}};
}

}  // namespace gguf
