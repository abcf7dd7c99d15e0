/*
 * Maps each model size to its stored raw value, model identifier and label with two-way ternaries
 * that treat every value other than small as medium.
 */
#include "settings/ModelSize.h"

namespace ModelSizes {

const QList<ModelSize>& allCases()
{
    static const QList<ModelSize> cases{ModelSize::small, ModelSize::medium};
    return cases;
}

QString rawValue(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("small") : QStringLiteral("medium");
}

std::optional<ModelSize> fromRawValue(const QString& raw)
{
    // Compares against each case's rawValue, so both directions share one mapping; an unknown or
    // differently cased string gives nullopt.
    for (ModelSize s : allCases())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString modelIdentifier(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("openai_whisper-small") : QStringLiteral("openai_whisper-medium");
}

QString label(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("Small (~500 MB)") : QStringLiteral("Medium (~1.5 GB)");
}

}  // namespace ModelSizes

QString ModelSizes::defaultDownloadBaseUrl()
{
    return QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
}
