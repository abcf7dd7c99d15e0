// Fuzzes the whisper.cpp model check (ggmlmodel::validateModelFile), the
// gate before whisper.cpp loads a file. It must never crash; a refusal is a
// SpeechEngineError naming the file; an accepted file's tensors lie inside
// it, one after another, and fill it to the end.
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "fuzz_ggml_model: %s\n", what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    for (const auto use : {ggmlmodel::Use::engine, ggmlmodel::Use::quantizerInput}) {
        try {
            const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(path, {}, use);
            qint64 at = info.tensorsOffset;
            for (const ggmlmodel::TensorInfo& t : info.tensors) {
                if (t.headerOffset != at || t.dataOffset < t.headerOffset || t.dataBytes < 0)
                    violated("tensors do not follow one another");
                at = t.dataOffset + t.dataBytes;
            }
            if (at != qint64(size) || info.fileSize != qint64(size))
                violated("accepted a file its tensors do not fill");
        } catch (const SpeechEngineError& e) {
            if (e.code() != SpeechEngineError::Code::invalidModelFile || !e.message().contains(path))
                violated("refused without naming the file as an invalid model");
        }
    }
    return 0;
}
