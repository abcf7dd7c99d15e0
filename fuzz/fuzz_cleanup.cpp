// Fuzzes the transcript clean-up. It must never crash or hang, and whatever
// the input, its output holds no two spaces in a row and no white space at
// either end.
//
// Input: UTF-8 bytes (invalid sequences decode to U+FFFD), or, when the first
// byte is 0xFF, raw UTF-16 so lone surrogates and any code unit reach it too.
#include "speech/text/SpacingCleanup.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void violated(const char* what, const QString& in, const QString& out)
{
    std::fprintf(stderr, "fuzz_cleanup: %s\n  input:  %s\n  output: %s\n", what, in.toUtf8().constData(),
                 out.toUtf8().constData());
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString input;
    if (size > 0 && data[0] == 0xFF) {
        input.resize(qsizetype((size - 1) / 2));
        std::memcpy(input.data(), data + 1, size_t(input.size()) * 2);
    } else {
        input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    }

    const QString out = cleanUpSpacing(input);

    if (out.contains(QLatin1String("  ")))
        violated("two spaces in a row", input, out);
    if (!out.isEmpty() && (out.front().isSpace() || out.back().isSpace()))
        violated("white space at an end", input, out);
    return 0;
}
