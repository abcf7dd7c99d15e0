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

// The user's choice of weights: a variant they picked, or automatic (the
// faster of the variants as accurate as f16, timed once per processor; see
// WhisperKitService). Converts implicitly from the variant picked.
class ModelVariantChoice {
public:
    ModelVariantChoice() = default;  // automatic
    ModelVariantChoice(ModelVariant picked) : m_picked(picked) {}  // NOLINT(google-explicit-constructor)
    static ModelVariantChoice automatic() { return {}; }
    bool isAutomatic() const { return !m_picked; }
    std::optional<ModelVariant> picked() const { return m_picked; }
    bool operator==(const ModelVariantChoice&) const = default;

private:
    std::optional<ModelVariant> m_picked;
};

namespace ModelVariants {
const QList<ModelVariant>& allCases();
QString rawValue(ModelVariant variant);  // "f16", "q8_0", "q5_1"
std::optional<ModelVariant> fromRawValue(const QString& raw);
bool isQuantized(ModelVariant variant);
// "auto" or the picked variant's raw value.
QString rawValue(const ModelVariantChoice& choice);
std::optional<ModelVariantChoice> choiceFromRawValue(const QString& raw);
}  // namespace ModelVariants

Q_DECLARE_METATYPE(ModelVariant)
Q_DECLARE_METATYPE(ModelVariantChoice)
