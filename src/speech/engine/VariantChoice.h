#pragma once

#include "settings/ModelSize.h"
#include "settings/ModelVariant.h"

#include <QList>

// Which weights the automatic choice loads (pure).
//
// Quantized weights are smaller, but whether they are faster depends on the
// processor and on ggml's kernels: with its tiled matrix kernels small's
// q8_0 encodes no faster than f16 on an AVX-512 Xeon (503 against 463 ms for
// a 5 s window), without them twice as fast. So the first load of a size on
// a processor times both in a child process, and the faster one is kept, as
// long as it is as accurate as f16 within werLimitPoints.
namespace variantchoice {

// Most word error rate, in percentage points, a variant may add to f16's
// and still be chosen without the user asking for it.
inline constexpr double werLimitPoints = 0.3;

// How much less encoder time a quantized variant must take to replace f16.
// A best-of-3 encode varies by a few percent from run to run, more on a
// machine that is not idle; below this gain the published, checksummed file
// is worth more than the difference.
inline constexpr double minimumGain = 0.10;

// Whether `variant` of `size` stays within werLimitPoints of f16.
bool withinQualityLimit(ModelSize size, ModelVariant variant);

// The quantized variants the automatic choice times for `size` (those
// within the quality limit), in the order they are tried.
QList<ModelVariant> candidates(ModelSize size);

// One variant as its child process found it.
struct Measurement {
    ModelVariant variant = ModelVariant::f16;
    bool passed = false;     // its trial run worked
    double encoderMs = 0.0;  // best encoder time; 0: not timed
};

// The variant to load: the quantized one with the least encoder time among
// those that passed their trial, were timed and are within the quality
// limit, when it takes at most (1 - minimumGain) of f16's time; else f16
// (also when f16 itself was not timed).
ModelVariant choose(ModelSize size, const QList<Measurement>& measured);

}  // namespace variantchoice
