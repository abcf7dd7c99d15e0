// Fuzzes the CTranslate2 importer (ct2::convertToGgml) on model.bin bytes,
// beside a fixed vocabulary of GPT-2's shape. It must never crash; a refusal
// is conversionFailed and leaves no output; a conversion writes a file that
// the whisper.cpp model check accepts.
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "fuzz_ct2: %s\n", what);
    std::abort();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const bool vocabularyWritten = [] {
        // 50,257 plain tokens, then end-of-text where Whisper's English vocabulary has it.
        QDir().mkpath(dir.filePath(QStringLiteral("model")));
        QByteArray vocabulary;
        for (int i = 0; i < 50257; ++i)
            vocabulary += "t" + QByteArray::number(i) + '\n';
        vocabulary += "<|endoftext|>\n";
        write(dir.filePath(QStringLiteral("model/vocabulary.txt")), vocabulary);
        return true;
    }();
    (void)vocabularyWritten;
    write(dir.filePath(QStringLiteral("model/model.bin")),
          QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    QFile::remove(out);
    try {
        ct2::convertToGgml(dir.filePath(QStringLiteral("model")), out);
        ggmlmodel::validateModelFile(out);
    } catch (const SpeechEngineError& e) {
        if (e.code() == SpeechEngineError::Code::conversionFailed && QFileInfo::exists(out))
            violated("a refused conversion left output behind");
        if (e.code() == SpeechEngineError::Code::invalidModelFile)
            violated("converted into a file the model check refuses");
    }
    return 0;
}
