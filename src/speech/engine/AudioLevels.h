#pragma once

#include <QtGlobal>
#include <vector>

// Loudness of 16 kHz mono audio in 20 ms frames: where the pauses are, and
// whether a stretch holds anything louder than the room. Pure functions, safe
// from any thread.
namespace audiolevels {

constexpr qint64 sampleRate = 16000;
constexpr qint64 frameSamples = 320;  // 20 ms

// Root mean square of each whole 20 ms frame of samples[from, to).
std::vector<float> frameRms(const std::vector<float>& samples, qint64 from, qint64 to);

// The middle of the quietest `frames` × 20 ms (default 200 ms) inside
// samples[from, to); ties go to the later point. When the range is shorter,
// its middle.
qint64 quietestPoint(const std::vector<float>& samples, qint64 from, qint64 to, int frames = 10);

// The room's level (10th percentile of frame levels) and the voice's (95th
// percentile) over a whole recording.
struct Loudness {
    float floor = 0.0f;
    float peak = 0.0f;
};
Loudness loudness(const std::vector<float>& samples);

// True when no 20 ms frame of samples[from, to) stands out from the room:
// every frame below twice the floor or a twentieth of the voice's level
// (whichever is higher, but at most 30 % of the voice), or below -70 dBFS.
// The recording's own levels set the scale.
bool isQuiet(const std::vector<float>& samples, qint64 from, qint64 to, const Loudness& scale);

}  // namespace audiolevels
