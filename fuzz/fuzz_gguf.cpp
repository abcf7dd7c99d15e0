// Fuzzes the GGUF check (gguf::checkBytes), the gate before llama.cpp. It
// must never crash, and a file it accepts must pass ggml's own GGUF reader
// without an abort (the reader may still refuse it in words, e.g. tensor
// data that does not follow on without gaps), with the entries llama.cpp
// reads through asserting getters of the types they assert on.
#include "llm/GgufFile.h"

#include <gguf.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "fuzz_gguf: %s\n", what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const gguf::Checked checked = gguf::checkBytes(data, qint64(size), QStringLiteral("fuzz.gguf"));
    if (!checked.summary) {
        if (checked.problem.isEmpty() || !checked.problem.contains(QStringLiteral("fuzz.gguf")))
            violated("refused without a sentence naming the file");
        return 0;
    }
    if (checked.summary->architecture.isEmpty() || checked.summary->tensorCount <= 0)
        violated("accepted a file without an architecture or tensors");

    // ggml's reader on the same bytes: an abort here is a fault of the check.
    FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
    gguf_context* ctx = gguf_init_from_file_ptr(file, params);
    std::fclose(file);
    if (!ctx)
        return 0;
    const auto arrayOf = [&](const char* key, std::initializer_list<gguf_type> types) {
        const int64_t id = gguf_find_key(ctx, key);
        if (id < 0)
            return true;
        if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_ARRAY)
            return false;
        for (gguf_type t : types)
            if (gguf_get_arr_type(ctx, id) == t)
                return true;
        return false;
    };
    if (!arrayOf("tokenizer.ggml.tokens", {GGUF_TYPE_STRING}) || !arrayOf("tokenizer.ggml.scores", {GGUF_TYPE_FLOAT32})
        || !arrayOf("tokenizer.ggml.token_type", {GGUF_TYPE_INT32}) || !arrayOf("tokenizer.ggml.merges", {GGUF_TYPE_STRING}))
        violated("accepted a vocabulary entry of a type llama.cpp asserts on");
    if (const int64_t tokens = gguf_find_key(ctx, "tokenizer.ggml.tokens"); tokens >= 0) {
        const size_t n = gguf_get_arr_n(ctx, tokens);
        if (qint64(n) != checked.summary->vocabularySize)
            violated("vocabulary size differs from ggml's");
        for (const char* key : {"tokenizer.ggml.scores", "tokenizer.ggml.token_type"}) {
            const int64_t id = gguf_find_key(ctx, key);
            if (id >= 0 && gguf_get_arr_n(ctx, id) != n)
                violated("a per-token array is not as long as the vocabulary");
        }
        for (size_t i = 0; i < n; ++i)
            (void)gguf_get_arr_str(ctx, tokens, i);
    }
    gguf_free(ctx);
    return 0;
}
