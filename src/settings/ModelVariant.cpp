/*
 * Converts model variants, and the user's choice among them, to and from stored strings; each
 * reverse lookup scans allCases() through rawValue(), so both directions share one mapping.
 */
#include "settings/ModelVariant.h"

namespace ModelVariants {

const QList<ModelVariant>& allCases()
{
    static const QList<ModelVariant> cases{ModelVariant::f16, ModelVariant::q8_0, ModelVariant::q5_1};
    return cases;
}

QString rawValue(ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::f16: return QStringLiteral("f16");
    case ModelVariant::q8_0: return QStringLiteral("q8_0");
    case ModelVariant::q5_1: return QStringLiteral("q5_1");
    }
    return {};
}

std::optional<ModelVariant> fromRawValue(const QString& raw)
{
    for (ModelVariant v : allCases())
        if (rawValue(v) == raw)
            return v;
    return std::nullopt;
}

bool isQuantized(ModelVariant variant)
{
    return variant != ModelVariant::f16;
}

QString rawValue(const ModelVariantChoice& choice)
{
    // picked() is empty exactly when the choice is automatic, so it is dereferenced only after
    // that check.
    return choice.isAutomatic() ? QStringLiteral("auto") : rawValue(*choice.picked());
}

std::optional<ModelVariantChoice> choiceFromRawValue(const QString& raw)
{
    // Tested before fromRawValue so "auto" yields the automatic choice; any other unknown string
    // gives nullopt.
    if (raw == QLatin1String("auto"))
        return ModelVariantChoice::automatic();
    if (const auto variant = fromRawValue(raw))
        return ModelVariantChoice(*variant);
    return std::nullopt;
}

}  // namespace ModelVariants
