/*
 * Writes a small, randomly filled model file, and optionally a vocabulary file, into a folder for
 * engine tests. writeModel collects named variables in a map, each with a shape, a dtype code and
 * raw bytes, using helper lambdas for weights, biases, norms and fused projections sized from a
 * fixed width of 64. It then serializes a header, the variables in name order and a trailing
 * section of name pairs. Options choose int8 or f16 weights, the vocabulary size, a separate
 * projection variable and truncation. Random values come from a per-thread xorshift state, so runs
 * repeat but successive models in one thread differ.
 */
#include "Ct2Fixture.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstring>
#include <map>
#include <vector>

namespace ct2fixture {

namespace {

// One variable as written: its shape, its dtype code and the raw element bytes.
struct Var {
    std::vector<quint32> dims;
    quint8 dtype;  // 0 f32, 1 i8, 2 i16, 4 f16
    QByteArray data;
};

quint32 nextRandom()
{
    // thread_local: each thread starts from the same state, and within a thread the sequence
    // continues across calls.
    static thread_local quint32 x = 2463534242u;  // xorshift: fast, and reproducible runs
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

QByteArray f16Random(qint64 n)
{
    // Two bytes per half-precision element.
    QByteArray b(n * 2, '\0');
    auto* p = reinterpret_cast<quint16*>(b.data());
    for (qint64 i = 0; i < n; ++i) {
        // small values, exponent around 2^-6, random sign and mantissa
        const quint32 r = nextRandom();
        // Bit 15 takes the sign from the lowest random bit, bits 10 to 14 hold the fixed exponent
        // field 0x0E, and the low ten bits take the mantissa from the next random bits.
        p[i] = quint16(((r & 1) << 15) | (0x0E << 10) | ((r >> 1) & 0x3FF));
    }
    return b;
}

QByteArray f16Zeros(qint64 n)
{
    // All-zero bytes are +0.0 in half precision.
    return QByteArray(n * 2, '\0');
}

void putString(QByteArray& out, const QByteArray& s)
{
    // The length counts the terminating NUL: "abc" is written as length 4, the three bytes, then a
    // zero byte.
    const quint16 len = quint16(s.size() + 1);
    out.append(reinterpret_cast<const char*>(&len), 2);
    out.append(s);
    out.append('\0');
}

template <typename T> void put(QByteArray& out, T v)
{
    // Copies the value's bytes in host byte order.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

QString byteToken(unsigned char byte)
{
    // The printable ranges map to themselves; each byte outside them is appended to bs and mapped
    // to 256 plus its rank among those bytes, so 0x00, the first, becomes U+0100, and space
    // (0x20), the 33rd, becomes U+0120.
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
    // The table is rebuilt on every call and searched linearly.
    for (size_t i = 0; i < bs.size(); ++i)
        if (bs[i] == byte)
            return QString(QChar(char16_t(cs[i])));
    return {};
}

QString writeModel(const QString& folder, const Options& o)
{
    QDir().mkpath(folder);
    // d is the width of every layer; the multilingual option adds one vocabulary row.
    const quint32 d = 64, nVocab = o.multilingual ? 51865 : 51864;
    std::map<QByteArray, Var> vars;
    auto weight = [&](const QByteArray& name, quint32 rows, quint32 cols) {
        // Int8 weights hold random values in -100..99, and a separate f32 variable with the _scale
        // suffix holds one scale per row.
        if (o.int8Weights) {
            QByteArray q(qint64(rows) * cols, '\0');
            for (char& c : q)
                c = char(int(nextRandom() % 200) - 100);
            vars[name] = {{rows, cols}, 1, q};
            QByteArray scale;
            for (quint32 r = 0; r < rows; ++r)
                put<float>(scale, 1000.0f);
            vars[name + "_scale"] = {{rows}, 0, scale};
        } else {
            vars[name] = {{rows, cols}, 4, f16Random(qint64(rows) * cols)};
        }
    };
    auto vec = [&](const QByteArray& name, quint32 n) { vars[name] = {{n}, 4, f16Random(n)}; };
    // A rows by cols weight plus an f16 bias of length rows.
    auto linear = [&](const QByteArray& name, quint32 rows, quint32 cols) {
        weight(name + "/weight", rows, cols);
        vec(name + "/bias", rows);
    };
    auto norm = [&](const QByteArray& name) {
        vec(name + "/gamma", d);
        vec(name + "/beta", d);
    };
    // A scalar: empty shape, dtype 2, one qint16.
    auto scalar16 = [&](const QByteArray& name, qint16 v) {
        QByteArray b;
        put<qint16>(b, v);
        vars[name] = {{}, 2, b};
    };
    // Fused projections whose key bias is zero, as CTranslate2 writes them.
    auto fused = [&](const QByteArray& name, quint32 parts, quint32 zeroPart) {
        weight(name + "/weight", parts * d, d);
        QByteArray bias = f16Random(qint64(parts) * d);
        // Zeroes part zeroPart of the bias, d halves starting at byte zeroPart*d*2; for the
        // encoder self-attention (3 parts, part 1) that is elements 64..127 of 192.
        std::memset(bias.data() + qint64(zeroPart) * d * 2, 0, d * 2);
        vars[name + "/bias"] = {{parts * d}, 4, bias};
    };

    vars["encoder/conv1/weight"] = {{d, 80, 3}, 4, f16Random(qint64(d) * 80 * 3)};
    vec("encoder/conv1/bias", d);
    vars["encoder/conv2/weight"] = {{d, d, 3}, 4, f16Random(qint64(d) * d * 3)};
    vec("encoder/conv2/bias", d);
    vars["encoder/position_encodings/encodings"] = {{1500, d}, 4, f16Random(1500 * d)};
    scalar16("encoder/num_heads", 1);
    fused("encoder/layer_0/self_attention/linear_0", 3, 1);
    linear("encoder/layer_0/self_attention/linear_1", d, d);
    norm("encoder/layer_0/self_attention/layer_norm");
    linear("encoder/layer_0/ffn/linear_0", 4 * d, d);
    linear("encoder/layer_0/ffn/linear_1", d, 4 * d);
    norm("encoder/layer_0/ffn/layer_norm");
    norm("encoder/layer_norm");

    vars["decoder/embeddings/weight"] = {{nVocab, d}, 4, f16Random(qint64(nVocab) * d)};
    vars["decoder/position_encodings/encodings"] = {{448, d}, 4, f16Random(448 * d)};
    scalar16("decoder/num_heads", 1);
    fused("decoder/layer_0/self_attention/linear_0", 3, 1);
    linear("decoder/layer_0/self_attention/linear_1", d, d);
    norm("decoder/layer_0/self_attention/layer_norm");
    linear("decoder/layer_0/attention/linear_0", d, d);
    fused("decoder/layer_0/attention/linear_1", 2, 0);
    linear("decoder/layer_0/attention/linear_2", d, d);
    norm("decoder/layer_0/attention/layer_norm");
    linear("decoder/layer_0/ffn/linear_0", 4 * d, d);
    linear("decoder/layer_0/ffn/linear_1", d, 4 * d);
    norm("decoder/layer_0/ffn/layer_norm");
    norm("decoder/layer_norm");
    // Only in this case does the projection get a variable of its own, filled with zeros.
    if (o.untiedProjection)
        vars["decoder/projection/weight"] = {{nVocab, d}, 4, f16Zeros(qint64(nVocab) * d)};

    QByteArray out;
    // Header: a 32-bit value, the spec name, then another 32-bit value; the variable count
    // follows.
    put<quint32>(out, 6);
    putString(out, o.specName);
    put<quint32>(out, 3);
    QByteArray body;
    // std::map iterates in name order, so variables are written sorted by name whatever order they
    // were added in; each record is name, rank, each dimension, dtype, byte size, then the bytes.
    for (const auto& [name, v] : vars) {
        putString(body, name);
        put<quint8>(body, quint8(v.dims.size()));
        for (quint32 x : v.dims)
            put<quint32>(body, x);
        put<quint8>(body, v.dtype);
        put<quint32>(body, quint32(v.data.size()));
        body.append(v.data);
    }
    put<quint32>(out, quint32(vars.size()));
    out.append(body);
    // Trailing section: the number of name pairs, zero when the projection has its own variable,
    // otherwise one pair naming decoder/projection/weight and then decoder/embeddings/weight.
    if (o.untiedProjection) {
        put<quint32>(out, 0);
    } else {
        put<quint32>(out, 1);
        putString(out, "decoder/projection/weight");
        putString(out, "decoder/embeddings/weight");
    }
    // A non-negative truncateTo cuts the serialized bytes to that length; a negative value keeps
    // them whole.
    if (o.truncateTo >= 0)
        out.truncate(o.truncateTo);

    const QString modelPath = folder + QStringLiteral("/model.bin");
    QFile f(modelPath);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(out);
    f.close();

    if (o.withVocabulary) {
        QStringList tokens;
        // Token ids 0 to 255 are the byte tokens in byte order.
        for (int b = 0; b < 256; ++b)
            tokens << byteToken(quint8(b));
        const int eot = o.multilingual ? 50257 : 50256;
        // Filler tokens up to the end-of-text id: the space byte token, then w and the token's
        // index.
        while (tokens.size() < eot)
            tokens << byteToken(' ') + QStringLiteral("w%1").arg(tokens.size());
        if (o.multilingual)
            tokens[50256] = QString();  // the multilingual vocabulary really has an empty token here
        tokens << QStringLiteral("<|endoftext|>");
        // After <|endoftext|> the list holds 50257 tokens (50258 multilingual); special tokens
        // fill the remaining 1607 ids so the count equals nVocab.
        while (tokens.size() < int(nVocab))
            tokens << QStringLiteral("<|special%1|>").arg(tokens.size());
        QFile v(folder + QStringLiteral("/vocabulary.txt"));
        v.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // UTF-8, one token per line, with a final newline.
        v.write(tokens.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    // The path of the model file; the vocabulary, if written, sits beside it.
    return modelPath;
}

}  // namespace ct2fixture
