#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// Sizes of the speech model the app can load.
enum class ModelSize { small, medium };

namespace ModelSizes {
const QList<ModelSize>& allCases();
QString rawValue(ModelSize size);                         // "small", "medium"
std::optional<ModelSize> fromRawValue(const QString& raw);
QString modelIdentifier(ModelSize size);                  // "openai_whisper-small", ...
QString label(ModelSize size);                            // "Small (~500 MB)", ...
// Where the published ggml Whisper files are downloaded from, unless the
// settings name another address.
QString defaultDownloadBaseUrl();
}  // namespace ModelSizes

Q_DECLARE_METATYPE(ModelSize)
