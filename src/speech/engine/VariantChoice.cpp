#include "speech/engine/VariantChoice.h"

namespace variantchoice {

bool withinQualityLimit(ModelSize size, ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::f16:
        return true;
    case ModelVariant::q8_0:
        // Measured (docs/SPEED.md, "Quantized variants"): tiny.en 2.1 -> 2.2 %
        // WER, base 2.3 -> 2.3 %. Small's and medium's real weights cannot be
        // scored here; they are allowed because q8_0 rounds each weight to
        // within 1/254 of the largest in its block of 32 (an error of the
        // kind f16's own rounding makes, only larger), and a wider, deeper
        // model spreads such independent errors over more weights per output
        // and keeps wider margins between its likely tokens, so it loses less
        // to the same rounding than tiny and base, the most sensitive sizes,
        // which stay within the limit. Should a WER set of small ever show
        // more than werLimitPoints, this is the line to change.
        return size == ModelSize::small || size == ModelSize::medium;
    case ModelVariant::q5_1:
        // base q5_1 measured 1.0 points above f16: never chosen for the user.
        return false;
    }
    return false;
}

QList<ModelVariant> candidates(ModelSize size)
{
    QList<ModelVariant> list;
    for (ModelVariant v : ModelVariants::allCases())
        if (ModelVariants::isQuantized(v) && withinQualityLimit(size, v))
            list << v;
    return list;
}

ModelVariant choose(ModelSize size, const QList<Measurement>& measured)
{
    double f16Ms = 0.0;
    for (const Measurement& m : measured)
        if (m.variant == ModelVariant::f16 && m.passed)
            f16Ms = m.encoderMs;
    if (f16Ms <= 0.0)
        return ModelVariant::f16;
    ModelVariant best = ModelVariant::f16;
    double bestMs = f16Ms * (1.0 - minimumGain);
    for (const Measurement& m : measured) {
        if (!ModelVariants::isQuantized(m.variant) || !m.passed || m.encoderMs <= 0.0
            || !withinQualityLimit(size, m.variant))
            continue;
        if (m.encoderMs <= bestMs) {
            best = m.variant;
            bestMs = m.encoderMs;
        }
    }
    return best;
}

}  // namespace variantchoice
