// Fuzzes the WAV reader (wavfile::readAs16kMono), which takes any file named
// to `wendra-cli transcribe`. It must never crash; a refusal is an
// unreadableAudio error; accepted audio comes from a rate and channel count
// the reader supports and is resampled to about the length its frames last.
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "fuzz_wav: %s\n", what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audio.wav"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    try {
        const wavfile::Audio audio = wavfile::readAs16kMono(path);
        if (audio.sourceRate < 1000 || audio.sourceRate > 768000 || audio.sourceChannels < 1)
            violated("accepted an unsupported rate or channel count");
        // Every source frame takes at least one byte: the 16 kHz result is
        // bounded by the file's bytes at the lowest rate (16 samples each).
        if (audio.samples.size() > size * 16 + 64)
            violated("more audio than the file can hold");
    } catch (const SpeechEngineError& e) {
        if (e.code() != SpeechEngineError::Code::unreadableAudio)
            violated("refused with another error than unreadable audio");
    }
    return 0;
}
