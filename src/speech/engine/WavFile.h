#pragma once

#include <QString>
#include <vector>

// Reads a RIFF/WAVE file of any sample rate and channel count (PCM 8/16/24/32
// bit, IEEE float 32/64, also in WAVE_FORMAT_EXTENSIBLE) and returns mono
// 32-bit float samples at 16 kHz: channels are averaged, then libsamplerate
// converts the rate. Throws SpeechEngineError::unreadableAudio, also for a
// file that holds less audio than its header promises (a cut-off copy or
// download); a data length of 0xFFFFFFFF (written to a pipe) means "to the end".
namespace wavfile {

constexpr int engineSampleRate = 16000;

struct Audio {
    std::vector<float> samples;  // mono, engineSampleRate
    int sourceRate = 0;
    int sourceChannels = 0;
};

Audio readAs16kMono(const QString& path);

// Converts mono samples from one rate to another (best-quality sinc).
std::vector<float> resample(const std::vector<float>& mono, int fromRate, int toRate);

// Writes mono float samples as a 16-bit PCM WAV (tools and benchmarks).
bool writeMono16(const QString& path, const std::vector<float>& samples, int rate);

}  // namespace wavfile
