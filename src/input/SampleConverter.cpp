/*
 * Converts blocks of captured audio to mono float at targetRate. create checks the device format
 * and, only when its rate differs from targetRate, builds a one-channel libsamplerate state and
 * checks the ratio. convert splits each block into whole frames, keeping any trailing bytes in
 * m_partial, and averages the channels into the m_mono scratch buffer. It then either appends
 * those samples directly or runs them through the resampler into the caller's vector. The
 * resampler state and the partial frame persist between calls, so blocks must be fed in capture
 * order.
 */
#include "input/SampleConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QString sampleFormatName(QAudioFormat::SampleFormat f)
{
    switch (f) {
    case QAudioFormat::UInt8: return QStringLiteral("UInt8");
    case QAudioFormat::Int16: return QStringLiteral("Int16");
    case QAudioFormat::Int32: return QStringLiteral("Int32");
    case QAudioFormat::Float: return QStringLiteral("Float");
    default: return QStringLiteral("Unknown");
    }
}

// Maps one sample to roughly [-1, 1). UInt8 is offset by 128, and Int16 and Int32 are divided by
// 2^15 and 2^31, so the most negative value gives exactly -1. Int32 goes through double because
// float cannot hold every 32-bit value. memcpy avoids unaligned reads, and a non-finite float
// becomes 0.
float sampleAt(const char* p, QAudioFormat::SampleFormat f)
{
    switch (f) {
    case QAudioFormat::UInt8: return (float(*reinterpret_cast<const quint8*>(p)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        return float(v) / 32768.0f;
    }
    case QAudioFormat::Int32: {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return float(double(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return std::isfinite(v) ? v : 0.0f;
    }
    default: return 0.0f;
    }
}

}  // namespace

SampleConverter::SampleConverter(const QAudioFormat& format) : m_format(format) {}

SampleConverter::~SampleConverter()
{
    if (m_state)
        src_delete(m_state);
}

QAudioFormat SampleConverter::targetFormat()
{
    QAudioFormat f;
    f.setSampleRate(targetRate);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Float);
    return f;
}

QString SampleConverter::describe(const QAudioFormat& format)
{
    return QStringLiteral("%1 Hz, %2 ch, %3")
        .arg(format.sampleRate())
        .arg(format.channelCount())
        .arg(sampleFormatName(format.sampleFormat()));
}

qsizetype SampleConverter::outputCapacity(double rate, qsizetype frames)
{
    // Example: at 8000 Hz, 100 frames give floor(16000 / 8000 * 100) + 1 = 201 frames.
    return qsizetype(std::floor(double(targetRate) / rate * double(frames))) + 1;
}

std::unique_ptr<SampleConverter> SampleConverter::create(const QAudioFormat& deviceFormat, QString* error)
{
    if (deviceFormat.sampleRate() <= 0 || deviceFormat.channelCount() <= 0
        || deviceFormat.sampleFormat() == QAudioFormat::Unknown) {
        if (error)
            *error = QStringLiteral("unsupported device format");
        return nullptr;
    }
    std::unique_ptr<SampleConverter> c(new SampleConverter(deviceFormat));
    // A device already at targetRate gets no resampler. m_state then stays null, and both
    // isDirect() and convert() test for that.
    if (deviceFormat.sampleRate() != targetRate) {
        int err = 0;
        // One channel, because channels are averaged to mono before resampling.
        c->m_state = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err);
        if (!c->m_state) {
            if (error)
                *error = QString::fromUtf8(src_strerror(err));
            return nullptr;
        }
        // The ratio is output frames per input frame; for 48000 Hz it is 16000 / 48000 = 1/3.
        c->m_ratio = double(targetRate) / double(deviceFormat.sampleRate());
        if (!src_is_valid_ratio(c->m_ratio)) {
            if (error)
                *error = QStringLiteral("sample rate ratio out of range");
            return nullptr;
        }
    }
    return c;
}

bool SampleConverter::convert(const char* data, qsizetype bytes, std::vector<float>& out, QString* error)
{
    const int bytesPerSample = m_format.bytesPerSample();
    const int channels = m_format.channelCount();
    const qsizetype frameBytes = qsizetype(bytesPerSample) * channels;

    // Join a partial frame left over from the previous block.
    QByteArray joined;
    if (!m_partial.isEmpty()) {
        // detach gives joined its own buffer, so from here on data and bytes describe one block
        // that begins with the saved partial frame.
        joined = m_partial + QByteArray::fromRawData(data, bytes);
        joined.detach();
        data = joined.constData();
        bytes = joined.size();
        m_partial.clear();
    }
    // Example: Int16 stereo has 4-byte frames, so 10 bytes give 2 frames, and the 2 leftover bytes
    // go to m_partial.
    const qsizetype frames = bytes / frameBytes;
    if (bytes % frameBytes)
        m_partial = QByteArray(data + frames * frameBytes, bytes - frames * frameBytes);
    // A block shorter than one frame only adds to m_partial and produces no output.
    if (frames == 0)
        return true;

    m_mono.resize(size_t(frames));
    const QAudioFormat::SampleFormat sf = m_format.sampleFormat();
    for (qsizetype i = 0; i < frames; ++i) {
        const char* frame = data + i * frameBytes;
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += sampleAt(frame + ch * bytesPerSample, sf);
        m_mono[size_t(i)] = sum / float(channels);
    }

    // Output is appended after whatever the caller already holds. start marks where this block
    // begins, so a failure can cut the vector back to it.
    const size_t start = out.size();
    if (!m_state) {
        out.insert(out.end(), m_mono.begin(), m_mono.end());
    } else {
        // Reserves the estimated output in the caller's vector so the resampler can write straight
        // into it.
        const qsizetype capacity = outputCapacity(m_format.sampleRate(), frames);
        out.resize(start + size_t(capacity));
        SRC_DATA d{};
        d.data_in = m_mono.data();
        d.input_frames = long(frames);
        d.data_out = out.data() + start;
        d.output_frames = long(capacity);
        d.src_ratio = m_ratio;
        d.end_of_input = 0;
        // The converter may not take a whole block in one call when its own
        // output would overflow; feed it until the block is used up.
        long produced = 0;
        while (true) {
            const int err = src_process(m_state, &d);
            if (err != 0) {
                out.resize(start);
                if (error)
                    *error = QString::fromUtf8(src_strerror(err));
                return false;
            }
            produced += d.output_frames_gen;
            d.data_in += d.input_frames_used;
            d.input_frames -= d.input_frames_used;
            // Stops when all input is used. It also stops when a call consumed nothing and
            // produced nothing, which would otherwise repeat forever.
            if (d.input_frames <= 0 || (d.input_frames_used == 0 && d.output_frames_gen == 0))
                break;
            // Grow the output when the block did not fit.
            const size_t need = start + size_t(produced) + size_t(outputCapacity(m_format.sampleRate(), d.input_frames));
            out.resize(need);
            d.data_out = out.data() + start + produced;
            d.output_frames = long(need - start - size_t(produced));
        }
        // Drops the unused tail of the reserved capacity.
        out.resize(start + size_t(produced));
    }
    // Only this block's samples are clamped. Device floats and sinc resampling can both overshoot
    // [-1, 1].
    for (size_t i = start; i < out.size(); ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    return true;
}
