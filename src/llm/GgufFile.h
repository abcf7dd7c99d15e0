#pragma once

#include <QString>
#include <optional>

// A check of a GGUF file before llama.cpp sees it. llama.cpp's own loader
// trusts much of what a file says; a damaged, cut or foreign file must be
// refused with a sentence for the user, never handed on. The check walks the
// whole header: magic and version, every metadata entry and tensor record
// within the file's bounds, known tensor types, and every tensor's data
// inside the file.
namespace gguf {

struct Summary {
    QString architecture;  // general.architecture, e.g. "qwen2", "gemma3"
    QString name;          // general.name, may be empty
    bool hasChatTemplate = false;
    qint64 tensorCount = 0;
};

struct Checked {
    std::optional<Summary> summary;
    QString problem;  // why the file cannot be used, when there is no summary
};

Checked check(const QString& path);

}  // namespace gguf
