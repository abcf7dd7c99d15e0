/*
 * Converts a CTranslate2 Whisper folder into one whisper.cpp ggml file in a single pass. Ct2Model
 * memory-maps model.bin, checks every variable's size against its shape and type, and hands out
 * weights as f32 (dequantising int8, widening f16 and bf16). convertToGgml reads the
 * hyperparameters from tensor shapes, writes the header, a computed Slaney mel bank and the
 * byte-decoded vocabulary, then streams each tensor through GgmlWriter under whisper.cpp's names.
 * It splits fused projections on the way. Any inconsistency throws conversionFailed. The QSaveFile
 * is committed only after the tensor count matches what GgmlModelFile expects, so a failed run
 * leaves no output file.
 */
#include "speech/engine/Ct2Converter.h"

#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"

#include <ggml.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <optional>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace ct2 {

namespace {

[[noreturn]] void refuse(const QString& why)
{
    throw SpeechEngineError(SpeechEngineError::Code::conversionFailed, why);
}

enum DType : quint8 { f32 = 0, i8 = 1, i16 = 2, i32 = 3, f16 = 4, bf16 = 5 };

// Bytes per element of a CTranslate2 type; 0 marks an unknown type, which parse() uses to reject
// the variable.
qint64 dtypeSize(quint8 t)
{
    switch (t) {
    case f32: case i32: return 4;
    case i16: case f16: case bf16: return 2;
    case i8: return 1;
    default: return 0;
    }
}

QString dtypeName(quint8 t)
{
    static const char* names[] = {"float32", "int8", "int16", "int32", "float16", "bfloat16"};
    return t <= bf16 ? QString::fromLatin1(names[t]) : QStringLiteral("unknown");
}

// A view of one variable in the mapped file: data points into the map, so a Variable is valid only
// while its Ct2Model exists.
struct Variable {
    QByteArray name;
    std::vector<qint64> dims;  // outermost first, row-major data
    quint8 dtype = 0;
    const uchar* data = nullptr;
    qint64 bytes = 0;
    qint64 count = 0;  // elements: the product of dims, checked against the bytes when read
    qint64 elements() const { return count; }
};

// The product of the dimensions, or nothing when it leaves the range of
// qint64 (a file may name up to 255 dimensions of up to 2^32 - 1 each).
std::optional<qint64> product(const std::vector<qint64>& dims)
{
    qint64 n = 1;
    for (qint64 d : dims)
        if (__builtin_mul_overflow(n, d, &n))
            return std::nullopt;
    return n;
}

// Parsed CTranslate2 model.bin, reading straight from a memory map.
class Ct2Model {
public:
    // The QFile stays open as a member because the map it returns is released when the file
    // closes; every Variable::data depends on it.
    explicit Ct2Model(const QString& path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            refuse(path + QStringLiteral(": ") + m_file.errorString());
        m_size = m_file.size();
        m_base = m_file.map(0, m_size);
        if (!m_base)
            refuse(path + QStringLiteral(": cannot map the file"));
        parse();
    }

    // Resolves one level of alias (the tied output projection is stored that way) before the
    // lookup; an unknown name throws rather than returning a default.
    const Variable& get(const QByteArray& name) const
    {
        QByteArray target = name;
        if (m_aliases.contains(target))
            target = m_aliases.value(target);
        auto it = m_vars.find(target);
        if (it == m_vars.end())
            refuse(QStringLiteral("the model has no variable %1").arg(QString::fromLatin1(name)));
        return it->second;
    }
    bool has(const QByteArray& name) const { return m_vars.count(name) || m_aliases.contains(name); }
    bool isAlias(const QByteArray& name) const { return m_aliases.contains(name); }
    QByteArray aliasTarget(const QByteArray& name) const { return m_aliases.value(name); }
    const std::map<QByteArray, Variable>& variables() const { return m_vars; }

    // Only a single-element integer variable is read; a missing name, any other shape or a float
    // type falls back, so a model without num_heads gets state / 64.
    qint64 scalarInt(const QByteArray& name, qint64 fallback) const
    {
        if (!has(name))
            return fallback;
        const Variable& v = get(name);
        if (v.elements() != 1)
            return fallback;
        switch (v.dtype) {
        case i8: return qint8(v.data[0]);
        case i16: { qint16 x; std::memcpy(&x, v.data, 2); return x; }
        case i32: { qint32 x; std::memcpy(&x, v.data, 4); return x; }
        default: return fallback;
        }
    }

    // The values of a weight as f32, dequantising int8 rows with their scale.
    std::vector<float> floats(const QByteArray& name) const
    {
        const Variable& v = get(name);
        const qint64 n = v.elements();
        std::vector<float> out(static_cast<size_t>(n));
        switch (v.dtype) {
        case f32:
            std::memcpy(out.data(), v.data, size_t(n) * 4);
            break;
        case f16:
            ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(v.data), out.data(), n);
            break;
        // bf16 is the upper half of an f32, so shifting it left by 16 bits gives the exact float.
        case bf16:
            for (qint64 i = 0; i < n; ++i) {
                quint16 h;
                std::memcpy(&h, v.data + 2 * i, 2);
                const quint32 bits = quint32(h) << 16;
                std::memcpy(&out[size_t(i)], &bits, 4);
            }
            break;
        // CTranslate2 stores int8 weights with a multiplier per row (or one for the whole tensor),
        // so the float is q / scale: a stored 64 with scale 128 gives 0.5. cols divides evenly
        // because n is the product of the dims and rows is the first of them.
        case i8: {
            const QByteArray scaleName = v.name + "_scale";
            if (!has(scaleName))
                refuse(QStringLiteral("int8 variable %1 has no scale").arg(QString::fromLatin1(v.name)));
            const std::vector<float> scale = floats(scaleName);
            const qint64 rows = v.dims.empty() ? 1 : v.dims.front();
            if (qint64(scale.size()) != rows && scale.size() != 1)
                refuse(QStringLiteral("int8 scale of %1 does not match its rows").arg(QString::fromLatin1(v.name)));
            const qint64 cols = n / std::max<qint64>(rows, 1);
            for (qint64 r = 0; r < rows; ++r) {
                const float s = scale.size() == 1 ? scale[0] : scale[size_t(r)];
                if (s == 0.0f)
                    refuse(QStringLiteral("int8 scale of %1 is zero").arg(QString::fromLatin1(v.name)));
                for (qint64 c = 0; c < cols; ++c)
                    out[size_t(r * cols + c)] = float(qint8(v.data[r * cols + c])) / s;
            }
            break;
        }
        default:
            refuse(QStringLiteral("variable %1 has a non-float type").arg(QString::fromLatin1(v.name)));
        }
        return out;
    }

    QString weightType() const { return m_weightType; }

private:
    // m_pos never passes m_size and bytes is at most 2^32 - 1 here, so the sum cannot overflow; a
    // negative length is refused as truncation.
    void need(qint64 bytes, const char* what)
    {
        if (bytes < 0 || m_pos + bytes > m_size)
            refuse(QStringLiteral("model.bin is truncated (inside the %1, at byte %2 of %3)")
                       .arg(QLatin1String(what)).arg(m_pos).arg(m_size));
    }
    // memcpy rather than a cast, since fields in model.bin sit at arbitrary offsets and may be
    // unaligned.
    template <typename T> T read(const char* what)
    {
        need(sizeof(T), what);
        T v;
        std::memcpy(&v, m_base + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return v;
    }
    // Strings are a u16 length followed by the bytes, usually NUL-terminated; the terminator is
    // dropped so names compare equal to plain literals.
    QByteArray readString(const char* what)
    {
        const quint16 len = read<quint16>(what);
        need(len, what);
        QByteArray s(reinterpret_cast<const char*>(m_base + m_pos), len);
        m_pos += len;
        if (s.endsWith('\0'))
            s.chop(1);
        return s;
    }

    // Layout: version, model spec name, spec revision, variable count, then for each variable its
    // name, rank, u32 dims, dtype, byte length and data, then an alias table of name pairs.
    void parse()
    {
        const quint32 version = read<quint32>("header");
        if (version < 5 || version > 6)
            refuse(QStringLiteral("unsupported CTranslate2 model format version %1").arg(version));
        const QByteArray spec = readString("header");
        if (spec != "WhisperSpec")
            refuse(QStringLiteral("not a Whisper model (model type \"%1\")").arg(QString::fromLatin1(spec)));
        read<quint32>("header");  // spec revision
        const quint32 count = read<quint32>("variable table");
        QHash<quint8, int> weightTypes;
        for (quint32 i = 0; i < count; ++i) {
            Variable v;
            v.name = readString("variable table");
            const quint8 rank = read<quint8>("variable table");
            for (int d = 0; d < rank; ++d)
                v.dims.push_back(read<quint32>("variable table"));
            v.dtype = read<quint8>("variable table");
            v.bytes = read<quint32>("variable table");
            if (dtypeSize(v.dtype) == 0)
                refuse(QStringLiteral("variable %1 has unknown type %2").arg(QString::fromLatin1(v.name)).arg(v.dtype));
            // Every dimension is at least 1, so each is at most the element
            // count, which the variable's bytes bound: no product of
            // dimensions taken later can overflow.
            const std::optional<qint64> elements = product(v.dims);
            qint64 total = 0;
            if (std::find(v.dims.begin(), v.dims.end(), 0) != v.dims.end() || !elements ||
                __builtin_mul_overflow(*elements, qint64(dtypeSize(v.dtype)), &total) || total != v.bytes)
                refuse(QStringLiteral("variable %1 has inconsistent size").arg(QString::fromLatin1(v.name)));
            v.count = *elements;
            need(v.bytes, "variable data");
            v.data = m_base + m_pos;
            m_pos += v.bytes;
            // Only 2-D ".../weight" matrices count towards the reported weight type, so f32 biases
            // and norms of an int8 model do not outvote it; the most frequent type wins.
            if (v.dims.size() == 2 && v.name.endsWith("/weight"))
                ++weightTypes[v.dtype];
            // emplace keeps the first entry when a name repeats, whereas a repeated alias below
            // replaces the earlier one.
            m_vars.emplace(v.name, std::move(v));
        }
        const quint32 aliases = read<quint32>("alias table");
        for (quint32 i = 0; i < aliases; ++i) {
            const QByteArray alias = readString("alias table");
            const QByteArray target = readString("alias table");
            m_aliases.insert(alias, target);
        }
        int best = -1;
        for (auto it = weightTypes.begin(); it != weightTypes.end(); ++it)
            if (it.value() > best) {
                best = it.value();
                m_weightType = dtypeName(it.key());
            }
    }

    QFile m_file;
    const uchar* m_base = nullptr;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    std::map<QByteArray, Variable> m_vars;
    QHash<QByteArray, QByteArray> m_aliases;
    QString m_weightType;
};

// Writes ggml tensors. dims are given outermost first (as in PyTorch) and
// written innermost first, as the ggml format wants.
class GgmlWriter {
public:
    explicit GgmlWriter(QSaveFile& out) : m_out(out) {}

    void i32(qint32 v) { write(&v, 4); }
    void write(const void* data, qint64 n)
    {
        if (m_out.write(static_cast<const char*>(data), n) != n)
            refuse(QStringLiteral("cannot write the output file: %1").arg(m_out.errorString()));
    }

    // Per tensor: rank, name length, type (1 for f16, 0 for f32), dims reversed, name, data.
    // Example: dims {d, nMels, 3} are written as 3, nMels, d. Each call adds one to count(), which
    // convertToGgml checks at the end.
    void tensor(const QByteArray& name, const std::vector<qint64>& dims, const std::vector<float>& values, bool asF16)
    {
        i32(qint32(dims.size()));
        i32(qint32(name.size()));
        i32(asF16 ? 1 : 0);
        for (auto it = dims.rbegin(); it != dims.rend(); ++it)
            i32(qint32(*it));
        write(name.constData(), name.size());
        if (asF16) {
            std::vector<ggml_fp16_t> half(values.size());
            ggml_fp32_to_fp16_row(values.data(), half.data(), qint64(values.size()));
            write(half.data(), qint64(half.size() * sizeof(ggml_fp16_t)));
        } else {
            write(values.data(), qint64(values.size() * sizeof(float)));
        }
        ++m_count;
    }
    int count() const { return m_count; }

private:
    QSaveFile& m_out;
    int m_count = 0;
};

// Rows from..to of a row-major matrix with cols columns; with cols = 1 it slices a vector, as the
// bias splits use it.
std::vector<float> rows(const std::vector<float>& all, qint64 cols, qint64 from, qint64 to)
{
    return std::vector<float>(all.begin() + from * cols, all.begin() + to * cols);
}

// librosa.filters.mel(sr=16000, n_fft=400, n_mels=n) with the Slaney scale
// and Slaney area normalisation, which is what Whisper was trained with.
std::vector<float> slaneyMelFilters(int nMels)
{
    // bins is 201 (400 / 2 + 1), the frequency count written after nMels and checked by the
    // validator. FFT bin i is 40 * i Hz, from 0 to 8000.
    const int nFft = 400, sr = 16000, bins = nFft / 2 + 1;
    // Below 1000 Hz the Slaney scale is linear at 200/3 Hz per mel, so 1000 Hz is mel 15. Above it
    // each mel is a constant log step: 8000 Hz gives 15 + 27 * ln 8 / ln 6.4, about 45.25.
    const double fSp = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    auto hzToMel = [&](double hz) { return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : hz / fSp; };
    auto melToHz = [&](double mel) { return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : fSp * mel; };

    std::vector<double> fftFreqs(bins);
    for (int i = 0; i < bins; ++i)
        fftFreqs[i] = double(sr) / 2.0 * i / (bins - 1);
    const double melMin = hzToMel(0.0), melMax = hzToMel(sr / 2.0);
    // nMels + 2 band edges, evenly spaced in mel from 0 to 8000 Hz; filter m rises from edge m to
    // edge m + 1 and falls to edge m + 2.
    std::vector<double> melF(nMels + 2);
    for (int i = 0; i < nMels + 2; ++i)
        melF[i] = melToHz(melMin + (melMax - melMin) * i / (nMels + 1));

    std::vector<float> weights(size_t(nMels) * bins);
    for (int m = 0; m < nMels; ++m) {
        const double lowerWidth = melF[m + 1] - melF[m], upperWidth = melF[m + 2] - melF[m + 1];
        // Slaney area normalisation: scaling each triangle by 2 / its width in Hz gives every
        // filter the same area. The min of the two slopes, floored at 0, is the triangle itself.
        const double enorm = 2.0 / (melF[m + 2] - melF[m]);
        for (int b = 0; b < bins; ++b) {
            const double lower = (fftFreqs[b] - melF[m]) / lowerWidth;
            const double upper = (melF[m + 2] - fftFreqs[b]) / upperWidth;
            weights[size_t(m) * bins + b] = float(std::max(0.0, std::min(lower, upper)) * enorm);
        }
    }
    return weights;
}

// GPT-2's byte-level BPE writes every byte as a printable code point; this
// maps those code points back to bytes.
QHash<char32_t, char> byteDecoder()
{
    // The 188 printable bytes ('!'..'~', 0xA1..0xAC, 0xAE..0xFF) stand for themselves. The other
    // 68 get code points 256 upward in byte order, so byte 0 is U+0100 and a space (the 33rd such
    // byte) is U+0120.
    QHash<char32_t, char> decoder;
    std::vector<int> bs;
    for (int b = '!'; b <= '~'; ++b) bs.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) bs.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) bs.push_back(b);
    std::vector<int> cs = bs;
    int n = 0;
    for (int b = 0; b < 256; ++b)
        if (std::find(bs.begin(), bs.end(), b) == bs.end()) {
            bs.push_back(b);
            cs.push_back(256 + n++);
        }
    for (size_t i = 0; i < bs.size(); ++i)
        decoder.insert(char32_t(cs[i]), char(bs[i]));
    return decoder;
}

// vocabulary.txt takes precedence over vocabulary.json; with neither present the call throws.
QStringList readVocabulary(const QString& folder)
{
    QFile txt(folder + QStringLiteral("/vocabulary.txt"));
    if (txt.open(QIODevice::ReadOnly)) {
        QString all = QString::fromUtf8(txt.readAll());
        // One trailing newline is removed so it does not add a final empty token; inner empty
        // lines are kept, since the count must equal the embedding rows.
        if (all.endsWith(QLatin1Char('\n')))
            all.chop(1);
        return all.split(QLatin1Char('\n'));  // empty lines are real (empty) tokens
    }
    QFile json(folder + QStringLiteral("/vocabulary.json"));
    if (json.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(json.readAll());
        if (!doc.isArray())
            refuse(QStringLiteral("vocabulary.json is not a list of tokens"));
        QStringList tokens;
        for (const QJsonValue& v : doc.array())
            tokens << v.toString();
        return tokens;
    }
    refuse(QStringLiteral("%1 has no vocabulary.txt or vocabulary.json").arg(folder));
}

// Returns the highest layer index plus one among the names under prefix: layer_0..layer_31 give
// 32. The pattern requires the index to follow "encoder/" or "decoder/" directly.
int countLayers(const Ct2Model& model, const QByteArray& prefix)
{
    static const QRegularExpression re(QStringLiteral("^(encoder|decoder)/layer_(\\d+)/"));
    int layers = 0;
    for (const auto& [name, v] : model.variables()) {
        if (!name.startsWith(prefix))
            continue;
        const auto m = re.match(QString::fromLatin1(name));
        if (m.hasMatch())
            layers = std::max(layers, m.captured(2).toInt() + 1);
    }
    return layers;
}

// The tolerance of 1e-6 allows for rounding in a stored zero bias; anything larger would be lost,
// because only query and value biases are written.
void requireZero(const std::vector<float>& values, const QByteArray& what)
{
    for (float v : values)
        if (std::fabs(v) > 1e-6f)
            refuse(QStringLiteral("%1 is not zero; whisper.cpp has no key bias").arg(QString::fromLatin1(what)));
}

}  // namespace

ConversionSummary convertToGgml(const QString& ct2Folder, const QString& outputFile)
{
    const QString binPath = ct2Folder + QStringLiteral("/model.bin");
    if (!QFileInfo(binPath).isFile())
        refuse(QStringLiteral("%1 has no model.bin").arg(ct2Folder));
    const Ct2Model model(binPath);

    // The output projection must be absent or an alias of the token embedding, because the ggml
    // format has no separate output matrix.
    if (model.has("decoder/projection/weight") && !model.isAlias("decoder/projection/weight"))
        refuse(QStringLiteral("the output projection is not tied to the token embedding"));
    if (model.isAlias("decoder/projection/weight") && model.aliasTarget("decoder/projection/weight") != "decoder/embeddings/weight")
        refuse(QStringLiteral("the output projection is tied to something other than the token embedding"));

    const Variable& conv1 = model.get("encoder/conv1/weight");
    const Variable& embeddings = model.get("decoder/embeddings/weight");
    const Variable& encPos = model.get("encoder/position_encodings/encodings");
    const Variable& decPos = model.get("decoder/position_encodings/encodings");
    if (conv1.dims.size() != 3 || embeddings.dims.size() != 2 || encPos.dims.size() != 2 || decPos.dims.size() != 2)
        refuse(QStringLiteral("unexpected tensor shapes"));
    // Whisper's sizes are a few thousand at most (a vocabulary of 51,865):
    // bounded here, the sizes below (3 * d * d, say) cannot overflow.
    for (qint64 size : {embeddings.dims[0], embeddings.dims[1], encPos.dims[0], conv1.dims[0], conv1.dims[1], decPos.dims[0]})
        if (size > 1000000)
            refuse(QStringLiteral("unexpected tensor shapes"));

    ggmlmodel::HyperParameters h;
    h.nVocab = qint32(embeddings.dims[0]);
    h.nAudioCtx = qint32(encPos.dims[0]);
    h.nAudioState = qint32(conv1.dims[0]);
    h.nAudioLayer = countLayers(model, "encoder/");
    h.nAudioHead = qint32(model.scalarInt("encoder/num_heads", h.nAudioState / 64));
    h.nTextCtx = qint32(decPos.dims[0]);
    h.nTextState = qint32(embeddings.dims[1]);
    h.nTextLayer = countLayers(model, "decoder/");
    h.nTextHead = qint32(model.scalarInt("decoder/num_heads", h.nTextState / 64));
    h.nMels = qint32(conv1.dims[1]);
    h.ftype = 1;  // mostly f16
    // A single d (nAudioState) sizes the fused splits of both encoder and decoder, so the two
    // states must be equal.
    if (h.nAudioLayer == 0 || h.nTextLayer == 0 || h.nAudioState != h.nTextState)
        refuse(QStringLiteral("unexpected layer layout"));

    // Vocabulary: the plain tokens up to end-of-text; whisper.cpp adds the
    // special tokens itself.
    const QStringList vocab = readVocabulary(ct2Folder);
    // Only tokens before end-of-text are written, and their count goes into the file; the full
    // vocabulary size must still equal the embedding's row count.
    const qsizetype eot = vocab.indexOf(QStringLiteral("<|endoftext|>"));
    if (eot < 50000)
        refuse(QStringLiteral("the vocabulary has no end-of-text token where Whisper's has it"));
    if (vocab.size() != h.nVocab)
        refuse(QStringLiteral("the vocabulary has %1 tokens, the embedding %2").arg(vocab.size()).arg(h.nVocab));
    const auto decoder = byteDecoder();

    QDir().mkpath(QFileInfo(outputFile).absolutePath());
    QSaveFile out(outputFile);
    if (!out.open(QIODevice::WriteOnly))
        refuse(QStringLiteral("cannot create %1: %2").arg(outputFile, out.errorString()));
    GgmlWriter w(out);

    // This order (magic, eleven hyperparameters, mel bank, vocabulary, tensors) is the order
    // validateModelFile reads.
    w.i32(qint32(ggmlmodel::magic));
    for (qint32 v : {h.nVocab, h.nAudioCtx, h.nAudioState, h.nAudioHead, h.nAudioLayer, h.nTextCtx, h.nTextState,
                     h.nTextHead, h.nTextLayer, h.nMels, h.ftype})
        w.i32(v);

    const std::vector<float> mel = slaneyMelFilters(h.nMels);
    w.i32(h.nMels);
    w.i32(201);
    w.write(mel.data(), qint64(mel.size() * sizeof(float)));

    w.i32(qint32(eot));
    for (qsizetype i = 0; i < eot; ++i) {
        QByteArray bytes;
        // Each code point of the GPT-2 text turns back into one raw byte, so a token can be a
        // fragment of a UTF-8 character. A code point outside the table throws.
        for (char32_t cp : vocab[i].toUcs4()) {
            auto it = decoder.find(cp);
            if (it == decoder.end())
                refuse(QStringLiteral("vocabulary token %1 is not GPT-2 byte-level text").arg(i));
            bytes.append(it.value());
        }
        w.i32(qint32(bytes.size()));
        w.write(bytes.constData(), bytes.size());
    }

    const qint64 d = h.nAudioState;
    // 2-D weights go out as f16, and vector() as f32. These per-tensor choices must match
    // expectedTensorType for an f16 file, or the written file fails validation.
    auto weight = [&](const QByteArray& ggmlName, const QByteArray& ct2Name) {
        const Variable& v = model.get(ct2Name);
        w.tensor(ggmlName, v.dims, model.floats(ct2Name), true);
    };
    auto vector = [&](const QByteArray& ggmlName, const QByteArray& ct2Name) {
        const Variable& v = model.get(ct2Name);
        if (v.dims.size() != 1)
            refuse(QStringLiteral("%1 is not a vector").arg(QString::fromLatin1(ct2Name)));
        w.tensor(ggmlName, v.dims, model.floats(ct2Name), false);
    };
    auto linear = [&](const QByteArray& g, const QByteArray& c) {
        weight(g + ".weight", c + "/weight");
        vector(g + ".bias", c + "/bias");
    };
    auto norm = [&](const QByteArray& g, const QByteArray& c) {
        vector(g + ".weight", c + "/gamma");
        vector(g + ".bias", c + "/beta");
    };
    // Fused query/key/value: rows 0:d, d:2d, 2d:3d; the key has no bias.
    auto fusedQkv = [&](const QByteArray& g, const QByteArray& c) {
        const std::vector<float> wAll = model.floats(c + "/weight");
        const std::vector<float> bAll = model.floats(c + "/bias");
        if (qint64(wAll.size()) != 3 * d * d || qint64(bAll.size()) != 3 * d)
            refuse(QStringLiteral("%1 is not a fused query/key/value projection").arg(QString::fromLatin1(c)));
        requireZero(rows(bAll, 1, d, 2 * d), c + "/bias (key part)");
        w.tensor(g + ".query.weight", {d, d}, rows(wAll, d, 0, d), true);
        w.tensor(g + ".query.bias", {d}, rows(bAll, 1, 0, d), false);
        w.tensor(g + ".key.weight", {d, d}, rows(wAll, d, d, 2 * d), true);
        w.tensor(g + ".value.weight", {d, d}, rows(wAll, d, 2 * d, 3 * d), true);
        w.tensor(g + ".value.bias", {d}, rows(bAll, 1, 2 * d, 3 * d), false);
    };
    auto conv = [&](const QByteArray& g, const QByteArray& c) {
        weight(g + ".weight", c + "/weight");  // f16, as the encoder's convolution needs
        const Variable& b = model.get(c + "/bias");
        // The conv bias is written with dims {n, 1}, which is ggml shape (1, n). It is 2-D yet
        // kept f32, which is why storedInWeightType excludes it.
        w.tensor(g + ".bias", {b.elements(), 1}, model.floats(c + "/bias"), false);
    };
    auto positional = [&](const QByteArray& g, const QByteArray& c) {
        w.tensor(g, model.get(c).dims, model.floats(c), false);
    };

    positional("encoder.positional_embedding", "encoder/position_encodings/encodings");
    conv("encoder.conv1", "encoder/conv1");
    conv("encoder.conv2", "encoder/conv2");
    for (int i = 0; i < h.nAudioLayer; ++i) {
        const QByteArray g = "encoder.blocks." + QByteArray::number(i);
        const QByteArray c = "encoder/layer_" + QByteArray::number(i);
        fusedQkv(g + ".attn", c + "/self_attention/linear_0");
        linear(g + ".attn.out", c + "/self_attention/linear_1");
        norm(g + ".attn_ln", c + "/self_attention/layer_norm");
        linear(g + ".mlp.0", c + "/ffn/linear_0");
        linear(g + ".mlp.2", c + "/ffn/linear_1");
        norm(g + ".mlp_ln", c + "/ffn/layer_norm");
    }
    norm("encoder.ln_post", "encoder/layer_norm");

    positional("decoder.positional_embedding", "decoder/position_encodings/encodings");
    weight("decoder.token_embedding.weight", "decoder/embeddings/weight");
    for (int i = 0; i < h.nTextLayer; ++i) {
        const QByteArray g = "decoder.blocks." + QByteArray::number(i);
        const QByteArray c = "decoder/layer_" + QByteArray::number(i);
        fusedQkv(g + ".attn", c + "/self_attention/linear_0");
        linear(g + ".attn.out", c + "/self_attention/linear_1");
        norm(g + ".attn_ln", c + "/self_attention/layer_norm");
        linear(g + ".cross_attn.query", c + "/attention/linear_0");
        {
            // Cross-attention fuses only key (rows 0:d) and value (rows d:2d); the query is a
            // plain linear just above, and again the key bias must be zero.
            const QByteArray kv = c + "/attention/linear_1";
            const std::vector<float> wAll = model.floats(kv + "/weight");
            const std::vector<float> bAll = model.floats(kv + "/bias");
            if (qint64(wAll.size()) != 2 * d * d || qint64(bAll.size()) != 2 * d)
                refuse(QStringLiteral("%1 is not a fused key/value projection").arg(QString::fromLatin1(kv)));
            requireZero(rows(bAll, 1, 0, d), kv + "/bias (key part)");
            w.tensor(g + ".cross_attn.key.weight", {d, d}, rows(wAll, d, 0, d), true);
            w.tensor(g + ".cross_attn.value.weight", {d, d}, rows(wAll, d, d, 2 * d), true);
            w.tensor(g + ".cross_attn.value.bias", {d}, rows(bAll, 1, d, 2 * d), false);
        }
        linear(g + ".cross_attn.out", c + "/attention/linear_2");
        norm(g + ".cross_attn_ln", c + "/attention/layer_norm");
        linear(g + ".mlp.0", c + "/ffn/linear_0");
        linear(g + ".mlp.2", c + "/ffn/linear_1");
        norm(g + ".mlp_ln", c + "/ffn/layer_norm");
    }
    norm("decoder.ln", "decoder/layer_norm");

    // The tensor count is checked against expectedTensorCount before commit, so a mismatch leaves
    // no file behind. Counting the lambdas above gives 7 + 15 per encoder layer + 4 + 24 per
    // decoder layer.
    if (w.count() != ggmlmodel::expectedTensorCount(h.nAudioLayer, h.nTextLayer))
        refuse(QStringLiteral("wrote %1 tensors, expected %2").arg(w.count())
                   .arg(ggmlmodel::expectedTensorCount(h.nAudioLayer, h.nTextLayer)));
    // The size is measured before commit(), while the data is still in the temporary file being
    // renamed into place.
    const qint64 written = out.size();
    if (!out.commit())
        refuse(QStringLiteral("cannot write %1: %2").arg(outputFile, out.errorString()));

    ConversionSummary s;
    s.audioLayers = h.nAudioLayer;
    s.textLayers = h.nTextLayer;
    s.state = h.nAudioState;
    s.vocabularySize = h.nVocab;
    // The multilingual flag is decided only by vocabulary size; a smaller vocabulary is treated as
    // an English-only model.
    s.multilingual = h.nVocab >= 51865;
    s.sourceWeightType = model.weightType();
    s.outputBytes = written;
    return s;
}

}  // namespace ct2
