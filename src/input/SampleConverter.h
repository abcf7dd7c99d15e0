#pragma once

#include <QAudioFormat>
#include <QString>
#include <memory>
#include <vector>

struct SRC_STATE_tag;

// Turns blocks of a capture device's audio into the system's one sample
// format: mono 32-bit float at 16 000 Hz, each sample clamped to [-1, 1].
// Channels are averaged; rates other than 16 000 Hz go through libsamplerate,
// whose state carries over from block to block. One converter serves one
// recording. Not thread-safe: the capture thread owns it.
class SampleConverter {
public:
    static constexpr int targetRate = 16000;

    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Null when the device format cannot be converted (unknown sample type,
    // no channels, no rate, or the resampler refuses it); `error` says why.
    static std::unique_ptr<SampleConverter> create(const QAudioFormat& deviceFormat, QString* error = nullptr);

    // True when the device already delivers 16 000 Hz mono (no resampling).
    bool isDirect() const { return m_state == nullptr; }
    const QAudioFormat& deviceFormat() const { return m_format; }

    // Converts one block of interleaved device frames; a trailing partial
    // frame is kept for the next call. On a resampler failure returns false,
    // leaves `out` untouched and sets `error`.
    bool convert(const char* data, qsizetype bytes, std::vector<float>& out, QString* error = nullptr);

    // Frames needed to hold one converted block of `frames` frames at `rate`:
    // the integer part of 16000 / rate * frames, plus one.
    static qsizetype outputCapacity(double rate, qsizetype frames);

    // "48000 Hz, 2 ch, Int16"
    static QString describe(const QAudioFormat& format);
    static QAudioFormat targetFormat();

private:
    explicit SampleConverter(const QAudioFormat& format);

    QAudioFormat m_format;
    SRC_STATE_tag* m_state = nullptr;
    double m_ratio = 1.0;
    QByteArray m_partial;          // bytes of an incomplete frame
    std::vector<float> m_mono;     // scratch: one block mixed to mono
};
