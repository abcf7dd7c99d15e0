/*
 * Reports whether this processor can run the speech engine, and names the processor. When CPU
 * modules are loaded at run time, the answer comes from the backend loader's result. Other x86
 * builds check AVX2, FMA and F16C themselves, and other architectures report nothing missing.
 * requireEngineFeatures turns a non-empty answer into a SpeechEngineError.
 */
#include "speech/engine/CpuSupport.h"

#include "speech/engine/CpuBackend.h"
#include "speech/engine/SpeechErrors.h"

#include <QFile>
#include <QStringList>

namespace cpusupport {

QString missingFeatures()
{
#if defined(GGML_BACKEND_DL)
    const cpubackend::Info& cpu = cpubackend::load();
    return cpu.available ? QString() : cpu.problem;
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    QStringList missing;
    if (!__builtin_cpu_supports("avx2"))
        missing << QStringLiteral("AVX2");
    if (!__builtin_cpu_supports("fma"))
        missing << QStringLiteral("FMA");
    // GCC has no "f16c" name for __builtin_cpu_supports; read CPUID leaf 1, ECX bit 29.
    unsigned eax = 1, ebx = 0, ecx = 0, edx = 0;
    __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "c"(0));
    if (!(ecx & (1u << 29)))
        missing << QStringLiteral("F16C");
    // Empty when nothing is missing, otherwise, for example, "AVX2, F16C".
    return missing.join(QStringLiteral(", "));
#else
    return {};
#endif
}

void requireEngineFeatures()
{
    const QString missing = missingFeatures();
    if (missing.isEmpty())
        return;
#if defined(GGML_BACKEND_DL)
    throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("no CPU backend, missing ") + missing);
#else
    throw SpeechEngineError(SpeechEngineError::Code::unsupportedProcessor, QStringLiteral("missing: ") + missing);
#endif
}

QString processorNameFrom(const QByteArray& cpuinfo)
{
    // x86 says "model name"; other processors name themselves in other fields.
    for (const char* field : {"model name", "Model", "cpu model", "Hardware", "cpu"}) {
        for (const QByteArray& line : cpuinfo.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            // The key is trimmed before comparing, so padding such as "model name\t: X" still
            // matches; an empty value moves the search on.
            if (colon < 0 || line.left(colon).trimmed() != field)
                continue;
            const QString name = QString::fromUtf8(line.mid(colon + 1)).simplified();
            if (!name.isEmpty())
                return name;
        }
    }
    return QStringLiteral("unknown processor");
}

QString processorName()
{
    // Read once per process; a file that cannot be opened gives "unknown processor".
    static const QString name = [] {
        QFile f(QStringLiteral("/proc/cpuinfo"));
        return processorNameFrom(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }();
    return name;
}

}  // namespace cpusupport
