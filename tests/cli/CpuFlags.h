#pragma once

// What `wendra-cli --version` says about the CPU, and what the kernel says
// the processor has, so tests can hold one against the other.
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace cpuflags {

// Flags of the first processor in /proc/cpuinfo ("avx2", "avx512f", ...);
// empty where the file has none (not Linux on x86).
inline QSet<QString> processorFlags()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("flags"))
            continue;
        const QStringList words = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return QSet<QString>(words.begin(), words.end());
    }
    return {};
}

// ggml's name of an x86 extension -> the kernel's flag for it.
inline const QHash<QString, QString>& kernelFlagOf()
{
    static const QHash<QString, QString> map{
        {QStringLiteral("SSE3"), QStringLiteral("pni")},
        {QStringLiteral("SSSE3"), QStringLiteral("ssse3")},
        {QStringLiteral("AVX"), QStringLiteral("avx")},
        {QStringLiteral("AVX_VNNI"), QStringLiteral("avx_vnni")},
        {QStringLiteral("AVX2"), QStringLiteral("avx2")},
        {QStringLiteral("F16C"), QStringLiteral("f16c")},
        {QStringLiteral("FMA"), QStringLiteral("fma")},
        {QStringLiteral("BMI2"), QStringLiteral("bmi2")},
        {QStringLiteral("AVX512"), QStringLiteral("avx512f")},
        {QStringLiteral("AVX512_VBMI"), QStringLiteral("avx512vbmi")},
        {QStringLiteral("AVX512_VNNI"), QStringLiteral("avx512_vnni")},
        {QStringLiteral("AVX512_BF16"), QStringLiteral("avx512_bf16")},
        {QStringLiteral("AMX_INT8"), QStringLiteral("amx_int8")},
    };
    return map;
}

// The second line of `wendra-cli --version`, taken apart.
struct CpuLine {
    bool parsed = false;
    QString engineVersion;  // "1.9.1"
    QString kind;           // "native" or "variant"
    QString variant;        // module name for "variant"
    QSet<QString> features;
    QString rest;           // after the closing parenthesis ("; forced by ...")
};

inline CpuLine parseCpuLine(const QString& line)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^speech engine: whisper\.cpp (\d+\.\d+\.\d+), CPU: (native|variant ([A-Za-z0-9_.]+)) \(([^)]*)\)(.*)$)"));
    const QRegularExpressionMatch m = re.match(line);
    CpuLine c;
    if (!m.hasMatch())
        return c;
    c.parsed = true;
    c.engineVersion = m.captured(1);
    c.kind = m.captured(3).isEmpty() ? m.captured(2) : QStringLiteral("variant");
    c.variant = m.captured(3);
    if (m.captured(4) != QLatin1String("base instruction set")) {
        const QStringList names = m.captured(4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        c.features = QSet<QString>(names.begin(), names.end());
    }
    c.rest = m.captured(5);
    return c;
}

// Names in `features` the processor lacks, or that have no known kernel flag.
inline QStringList notOnThisProcessor(const QSet<QString>& features, const QSet<QString>& flags)
{
    QStringList bad;
    for (const QString& f : features)
        if (!kernelFlagOf().contains(f) || !flags.contains(kernelFlagOf().value(f)))
            bad << f;
    bad.sort();
    return bad;
}

}  // namespace cpuflags
