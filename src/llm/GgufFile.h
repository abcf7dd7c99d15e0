#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A check of a GGUF file before llama.cpp sees it. llama.cpp's own loader
// trusts much of what a file says and asserts (aborting the process) where
// a file breaks its expectations; a damaged, cut, crafted or foreign file
// must be refused with a sentence for the user, never handed on. The check
// walks the whole header: magic and version, every metadata entry and
// tensor record within the file's bounds, known tensor types, every
// tensor's data inside the file; and every entry llama.cpp reads through a
// getter that asserts is checked for its type and length:
//
//   general.alignment            a U32 (not an array), a power of two
//   tokenizer.ggml.tokens        an array of strings, no two alike (the
//                                vocabulary; an empty one counts as
//                                "[EMPTY_<index>]", as llama.cpp names it)
//   tokenizer.ggml.scores        an array of F32, as long as the vocabulary
//   tokenizer.ggml.token_type    an array of I32, as long as the vocabulary
//   tokenizer.ggml.merges        an array of strings
//   tokenizer.ggml.precompiled_charsmap  an array of I8 or U8
//   tokenizer.ggml.suppress_tokens       an array of I32 or U32
//   <arch>.feed_forward_length, .attention.head_count(_kv),
//   .attention.sliding_window_pattern, .attention.recurrent_layers,
//   .rope.dimension_sections, .target_layers, .deepstack_mapping
//                                when an array: of I32, U32 or BOOL
//   <arch>.swiglu_clamp_exp(_shexp), xielu.*   when an array: of F32
//   <arch>.classifier.output_labels            when an array: of strings
//
// and no key is empty or repeated. A model split into several files is
// refused (llama.cpp would read the other parts unchecked).
//
// What llama.cpp does with the values (hyperparameters it asserts on, a
// tensor layout it expects) is not modelled here: a user's own file is
// loaded the first time in a child process (LanguageModelTrial).
namespace gguf {

struct Summary {
    QString architecture;  // general.architecture, e.g. "qwen2", "gemma3"
    QString name;          // general.name, may be empty
    bool hasChatTemplate = false;
    qint64 tensorCount = 0;
    qint64 vocabularySize = 0;  // entries of tokenizer.ggml.tokens, 0 when there is none
};

struct Checked {
    std::optional<Summary> summary;
    QString problem;  // why the file cannot be used, when there is no summary
};

Checked check(const QString& path);
// The same on bytes in memory; `shownName` is the file name the sentences use.
Checked checkBytes(const uchar* data, qint64 size, const QString& shownName);

}  // namespace gguf
