#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtEndian>
#include <cstring>
#include <optional>

// Writes small GGUF files for tests, or rewrites the metadata of a real one
// (its tensor records and data kept as they are): the crafted files that
// llama.cpp's loader must never see.
class GgufBuilder {
public:
    enum Type : quint32 { U8 = 0, I8, U16, I16, U32, I32, F32, BOOL, STRING, ARRAY, U64, I64, F64 };

    template <typename T>
    static QByteArray raw(T v)
    {
        return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
    }
    static QByteArray str(const QByteArray& s) { return raw<quint64>(quint64(s.size())) + s; }

    // One value: its type field and its bytes.
    static QByteArray scalar(Type type, const QByteArray& bytes) { return raw<quint32>(type) + bytes; }
    static QByteArray string(const QByteArray& s) { return scalar(STRING, str(s)); }
    static QByteArray u32(quint32 v) { return scalar(U32, raw(v)); }
    static QByteArray array(Type itemType, quint64 count, const QByteArray& items)
    {
        return raw<quint32>(ARRAY) + raw<quint32>(itemType) + raw<quint64>(count) + items;
    }
    static QByteArray strings(const QList<QByteArray>& items)
    {
        QByteArray bytes;
        for (const QByteArray& s : items)
            bytes += str(s);
        return array(STRING, quint64(items.size()), bytes);
    }
    template <typename T>
    static QByteArray numbers(Type itemType, const QList<T>& items)
    {
        QByteArray bytes;
        for (T v : items)
            bytes += raw(v);
        return array(itemType, quint64(items.size()), bytes);
    }

    // Sets (or adds, at the end) one entry.
    void set(const QByteArray& key, const QByteArray& value)
    {
        for (auto& kv : m_entries)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        m_entries.append({key, value});
    }
    void remove(const QByteArray& key)
    {
        m_entries.removeIf([&](const auto& kv) { return kv.first == key; });
    }
    // Adds an entry even if the key is there (a repeated key).
    void append(const QByteArray& key, const QByteArray& value) { m_entries.append({key, value}); }

    // Keeps the tensor records but not their data: a much smaller file for
    // a fault the check meets in the metadata, before it looks at the data.
    void dropData() { m_data.clear(); }

    // One F32 tensor of `elements` values (zeros), named `name`.
    void addTensor(const QByteArray& name, quint64 elements)
    {
        const quint64 offset = quint64(m_data.size());
        m_tensors += str(name) + raw<quint32>(1) + raw<quint64>(elements) + raw<quint32>(0 /* F32 */) + raw(offset);
        ++m_tensorCount;
        m_data += QByteArray(qsizetype(elements * 4), '\0');
        m_data += QByteArray(qsizetype((32 - m_data.size() % 32) % 32), '\0');
    }

    // One F32 tensor of this shape (innermost first), its data zeros.
    void addTensor(const QByteArray& name, const QList<quint64>& shape)
    {
        quint64 elements = 1;
        QByteArray dims;
        for (quint64 n : shape) {
            elements *= n;
            dims += raw(n);
        }
        const quint64 offset = quint64(m_data.size());
        m_tensors += str(name) + raw<quint32>(quint32(shape.size())) + dims + raw<quint32>(0 /* F32 */) + raw(offset);
        ++m_tensorCount;
        m_data += QByteArray(qsizetype(elements * 4), '\0');
        m_data += QByteArray(qsizetype((32 - m_data.size() % 32) % 32), '\0');
    }

    QByteArray build() const
    {
        QByteArray out("GGUF");
        out += raw<quint32>(3) + raw<quint64>(m_tensorCount) + raw<quint64>(quint64(m_entries.size()));
        for (const auto& kv : m_entries)
            out += str(kv.first) + kv.second;
        out += m_tensors;
        out += QByteArray(qsizetype((m_alignment - out.size() % m_alignment) % m_alignment), '\0');
        return out + m_data;
    }

    // The entries of a real file, with its tensor records and data as they
    // are; nothing when the file is not one this reader follows.
    static std::optional<GgufBuilder> fromFile(const QByteArray& file)
    {
        GgufBuilder b;
        qsizetype at = 24;
        if (file.size() < 24 || !file.startsWith("GGUF"))
            return std::nullopt;
        const auto u64 = [&](qsizetype p) { return qFromLittleEndian<quint64>(file.constData() + p); };
        const auto u32at = [&](qsizetype p) { return qFromLittleEndian<quint32>(file.constData() + p); };
        b.m_tensorCount = u64(8);
        const quint64 kvs = u64(16);
        const auto skipValue = [&](quint32 type, auto& self) -> void {
            static const int sizes[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
            if (type == STRING) {
                at += 8 + qsizetype(u64(at));
            } else if (type == ARRAY) {
                const quint32 item = u32at(at);
                const quint64 n = u64(at + 4);
                at += 12;
                for (quint64 i = 0; i < n; ++i) {
                    if (item == STRING || item == ARRAY)
                        self(item, self);
                    else {
                        at += qsizetype(n) * sizes[item];
                        break;
                    }
                }
            } else {
                at += sizes[type];
            }
        };
        for (quint64 i = 0; i < kvs; ++i) {
            const qsizetype keyLength = qsizetype(u64(at));
            const QByteArray key = file.mid(at + 8, keyLength);
            at += 8 + keyLength;
            const qsizetype valueAt = at;
            const quint32 type = u32at(at);
            at += 4;
            skipValue(type, skipValue);
            b.m_entries.append({key, file.mid(valueAt, at - valueAt)});
            if (key == "general.alignment" && type == U32)
                b.m_alignment = u32at(valueAt + 4);
        }
        const qsizetype tensorsAt = at;
        for (quint64 i = 0; i < b.m_tensorCount; ++i) {
            at += 8 + qsizetype(u64(at));
            const quint32 dims = u32at(at);
            at += 4 + 8 * dims + 4 + 8;
        }
        b.m_tensors = file.mid(tensorsAt, at - tensorsAt);
        const qsizetype dataAt = (at + b.m_alignment - 1) / b.m_alignment * b.m_alignment;
        b.m_data = file.mid(dataAt);
        return b;
    }

private:
    QList<QPair<QByteArray, QByteArray>> m_entries;
    QByteArray m_tensors;
    quint64 m_tensorCount = 0;
    QByteArray m_data;
    qsizetype m_alignment = 32;
};
