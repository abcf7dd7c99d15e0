#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// How the weights of a model size are stored on disk: the published
// full-precision file, or a copy quantized on this machine. A quantized copy
// is smaller and, on some processors, faster; it is adopted only after a
// trial run in a child process (see WhisperKitService).
enum class ModelVariant { f16, q8_0, q5_1 };

namespace ModelVariants {
const QList<ModelVariant>& allCases();
QString rawValue(ModelVariant variant);  // "f16", "q8_0", "q5_1"
std::optional<ModelVariant> fromRawValue(const QString& raw);
bool isQuantized(ModelVariant variant);
}  // namespace ModelVariants

Q_DECLARE_METATYPE(ModelVariant)
