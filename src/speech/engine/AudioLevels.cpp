/*
 * Measures 16 kHz audio as RMS levels of whole 20 ms frames and uses them to find pauses and to
 * judge quiet stretches. frameRms feeds the other three. quietestPoint slides a window over frame
 * energies, loudness takes two percentiles of a whole recording, and isQuiet checks every frame of
 * a range against a limit built from those percentiles. A partial frame at the end of a range is
 * ignored everywhere.
 */
#include "speech/engine/AudioLevels.h"

#include <algorithm>
#include <cmath>

namespace audiolevels {

std::vector<float> frameRms(const std::vector<float>& samples, qint64 from, qint64 to)
{
    // Bounds are pulled into the array and to is kept at least at from, so a reversed range gives
    // no frames.
    from = std::clamp<qint64>(from, 0, qint64(samples.size()));
    to = std::clamp<qint64>(to, from, qint64(samples.size()));
    std::vector<float> levels;
    levels.reserve(size_t((to - from) / frameSamples));
    // Whole frames only: 700 samples give 2 frames and the last 60 samples are skipped.
    for (qint64 start = from; start + frameSamples <= to; start += frameSamples) {
        double sum = 0.0;
        for (qint64 i = start; i < start + frameSamples; ++i)
            sum += double(samples[size_t(i)]) * double(samples[size_t(i)]);
        levels.push_back(float(std::sqrt(sum / double(frameSamples))));
    }
    return levels;
}

qint64 quietestPoint(const std::vector<float>& samples, qint64 from, qint64 to, int frames)
{
    const int span = std::max(1, frames);
    const std::vector<float> levels = frameRms(samples, from, to);
    if (int(levels.size()) < span)
        return std::clamp<qint64>((from + to) / 2, 0, qint64(samples.size()));
    double sum = 0.0;
    for (int i = 0; i < span; ++i)
        sum += double(levels[size_t(i)]) * levels[size_t(i)];
    double best = sum;
    int bestStart = 0;
    for (int i = span; i < int(levels.size()); ++i) {
        // The window sum is rolled by adding the newest frame's squared level and dropping the
        // oldest one's.
        sum += double(levels[size_t(i)]) * levels[size_t(i)] - double(levels[size_t(i - span)]) * levels[size_t(i - span)];
        if (sum <= best + 1e-12) {
            best = std::min(best, sum);
            bestStart = i - span + 1;
        }
    }
    // Example: span 10 and bestStart 3 give from + 960 + 1600, the middle of the window.
    return from + qint64(bestStart) * frameSamples + qint64(span) * frameSamples / 2;
}

Loudness loudness(const std::vector<float>& samples)
{
    std::vector<float> levels = frameRms(samples, 0, qint64(samples.size()));
    if (levels.empty())
        return {};
    std::sort(levels.begin(), levels.end());
    // The index is floor(q·(n−1)): with 21 frames, 0.10 picks index 2 and 0.95 picks index 19.
    auto at = [&](double q) { return levels[size_t(q * double(levels.size() - 1))]; };
    return {at(0.10), at(0.95)};
}

bool isQuiet(const std::vector<float>& samples, qint64 from, qint64 to, const Loudness& scale)
{
    // Twice the room, or a twentieth of the voice, but never above a third
    // of the voice (a recording that is all speech has no room to go by).
    const float limit = std::max(std::min(std::max(2.0f * scale.floor, 0.05f * scale.peak), 0.3f * scale.peak), 3.2e-4f);
    const std::vector<float> levels = frameRms(samples, from, to);
    // A range with no whole frame counts as quiet.
    return std::all_of(levels.begin(), levels.end(), [&](float l) { return l < limit; });
}

}  // namespace audiolevels
