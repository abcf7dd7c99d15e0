/*
 * Decodes a WAV file in memory into mono float samples at the engine's rate, and writes float
 * samples back out as 16-bit PCM. readAs16kMono walks the RIFF chunks to find the format and the
 * audio, turns each channel sample into a float in [-1, 1], averages the channels and hands the
 * mono signal to resample, which wraps libsamplerate. Read failures throw SpeechEngineError with
 * the unreadableAudio code and a reason that starts with the path, while writeMono16 reports
 * failure by returning false.
 */
#include "speech/engine/WavFile.h"

#include "speech/engine/SpeechErrors.h"

#include <samplerate.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace wavfile {

namespace {

// Every read failure goes through here, so each message names the file; it never returns.
[[noreturn]] void unreadable(const QString& path, const QString& why)
{
    throw SpeechEngineError(SpeechEngineError::Code::unreadableAudio, path + QStringLiteral(": ") + why);
}

constexpr quint16 formatPcm = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;
// The data length a writer leaves when it cannot seek back (a pipe).
constexpr qsizetype kUnknownLength = 0xFFFFFFFF;

}  // namespace

Audio readAs16kMono(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        unreadable(path, QStringLiteral("no such file"));
    if (!fi.isFile())
        unreadable(path, QStringLiteral("not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable(path, file.errorString());
    const QByteArray bytes = file.readAll();
    const char* d = bytes.constData();
    const qsizetype size = bytes.size();
    if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        unreadable(path, QStringLiteral("not a WAV file"));

    quint16 format = 0, channels = 0, bits = 0, blockAlign = 0;
    quint32 rate = 0;
    const char* data = nullptr;
    qsizetype dataSize = 0;
    // Chunks start after the 12-byte RIFF header. Each one has an 8-byte id and length, then a
    // body padded to an even size, so a 9-byte chunk at 12 puts the next one at 12 + 8 + 9 + 1 =
    // 30. Unknown chunks are skipped, and a repeated fmt or data chunk overrides the earlier one.
    qsizetype pos = 12;
    while (pos + 8 <= size) {
        const char* id = d + pos;
        const qsizetype len = qFromLittleEndian<quint32>(d + pos + 4);
        const qsizetype body = pos + 8;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (len < 16 || body + len > size)
                unreadable(path, QStringLiteral("damaged format chunk"));
            format = qFromLittleEndian<quint16>(d + body);
            channels = qFromLittleEndian<quint16>(d + body + 2);
            rate = qFromLittleEndian<quint32>(d + body + 4);
            blockAlign = qFromLittleEndian<quint16>(d + body + 12);
            bits = qFromLittleEndian<quint16>(d + body + 14);
            // The extensible tag is replaced only when the chunk is long enough to hold the
            // sub-format. Otherwise 0xFFFE stays and the file fails below as unsupported.
            if (format == formatExtensible && len >= 40)
                format = qFromLittleEndian<quint16>(d + body + 24);  // sub-format GUID starts with the tag
        } else if (std::memcmp(id, "data", 4) == 0) {
            data = d + body;
            if (len == kUnknownLength) {
                dataSize = size - body;  // written as a stream: the audio runs to the end of the file
            } else if (len > size - body) {
                unreadable(path, QStringLiteral("the file is cut short: its header promises %1 bytes of audio, "
                                                "the file holds %2")
                                     .arg(len)
                                     .arg(size - body));
            } else {
                dataSize = len;
            }
        }
        // After a streamed data chunk this jumps past the end of the file, which ends the loop.
        pos = body + len + (len & 1);
    }
    if (!format || !data)
        unreadable(path, QStringLiteral("no format or data chunk"));
    const bool pcm = format == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == formatFloat && (bits == 32 || bits == 64);
    if (!pcm && !flt)
        unreadable(path, QStringLiteral("unsupported encoding (format %1, %2 bit)").arg(format).arg(bits));
    // blockAlign must equal one sample of each channel, so 2 channels of 16 bit give 4. This also
    // keeps it non-zero for the division below, which drops any trailing partial frame.
    if (channels == 0 || rate < 1000 || rate > 768000 || blockAlign != channels * (bits / 8))
        unreadable(path, QStringLiteral("inconsistent format chunk"));

    const qsizetype frames = dataSize / blockAlign;
    const int bytesPer = bits / 8;
    std::vector<float> mono(static_cast<size_t>(frames));
    for (qsizetype f = 0; f < frames; ++f) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const char* s = data + f * blockAlign + c * bytesPer;
            double v = 0;
            if (flt) {
                if (bits == 32) {
                    float x;
                    std::memcpy(&x, s, 4);
                    v = x;
                } else {
                    double x;
                    std::memcpy(&x, s, 8);
                    v = x;
                }
            } else if (bits == 8) {
                // 8-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0, and 255 gives
                // about 0.992.
                v = (quint8(s[0]) - 128) / 128.0;
            } else if (bits == 16) {
                v = qFromLittleEndian<qint16>(s) / 32768.0;
            } else if (bits == 24) {
                // The three bytes go into the top of a 32-bit word and are shifted back to
                // sign-extend them, so bytes 00 00 80 give -8388608, which is -1.0.
                qint32 x = qint32(quint32(quint8(s[0])) << 8 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 24) >> 8;
                v = x / 8388608.0;
            } else {
                v = qFromLittleEndian<qint32>(s) / 2147483648.0;
            }
            sum += v;
        }
        // Channels are averaged, so 0.8 and 0.6 give 0.7. The clamp holds float input beyond full
        // scale to [-1, 1].
        mono[size_t(f)] = float(std::clamp(sum / channels, -1.0, 1.0));
    }

    Audio audio;
    audio.sourceRate = int(rate);
    audio.sourceChannels = channels;
    audio.samples = resample(mono, int(rate), engineSampleRate);
    return audio;
}

std::vector<float> resample(const std::vector<float>& mono, int fromRate, int toRate)
{
    // Equal rates or an empty input return a copy of the input, so libsamplerate is never called
    // with nothing to convert.
    if (fromRate == toRate || mono.empty())
        return mono;
    const double ratio = double(toRate) / fromRate;
    // The buffer is sized for the converted length plus 16 spare slots, so 1 s at 48 kHz needs
    // about 16000. The result is then cut to the count libsamplerate generated.
    std::vector<float> out(size_t(std::ceil(mono.size() * ratio)) + 16);
    SRC_DATA src{};
    src.data_in = mono.data();
    src.input_frames = long(mono.size());
    src.data_out = out.data();
    src.output_frames = long(out.size());
    src.src_ratio = ratio;
    const int err = src_simple(&src, SRC_SINC_BEST_QUALITY, 1);
    if (err != 0)
        throw SpeechEngineError(SpeechEngineError::Code::unreadableAudio,
                                QStringLiteral("resampling failed: %1").arg(QString::fromUtf8(src_strerror(err))));
    out.resize(size_t(src.output_frames_gen));
    return out;
}

bool writeMono16(const QString& path, const std::vector<float>& samples, int rate)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The header is the fixed 44-byte PCM layout for one 16-bit channel. The RIFF size is 36 plus
    // the data bytes, the byte rate is rate × 2, and the block align is 2.
    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray h(44, '\0');
    char* p = h.data();
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(1, p + 22);
    qToLittleEndian<quint32>(quint32(rate), p + 24);
    qToLittleEndian<quint32>(quint32(rate * 2), p + 28);
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, p + 40);
    QByteArray body(qsizetype(dataBytes), '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f)), body.data() + 2 * i);
    // A short write of either part returns false and leaves whatever was already written.
    return f.write(h) == h.size() && f.write(body) == body.size();
}

}  // namespace wavfile
