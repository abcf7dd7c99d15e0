// WAV input for `wendra-cli transcribe`: every common encoding, any rate and
// channel count, down to 16 kHz mono; anything else is a clear error.
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WavFile.h"

#include <QtTest>
#include <cmath>

namespace {

// A 440 Hz tone at amplitude 0.5, left channel only (other channels silent).
QByteArray wav(quint16 format, quint16 bits, quint16 channels, quint32 rate, double seconds, bool extensible = false)
{
    // frames counts samples per channel. block is the bytes of one frame across all channels; for
    // example, 24-bit stereo gives 6.
    const quint32 frames = quint32(rate * seconds);
    const quint16 block = quint16(channels * bits / 8);
    QByteArray data;
    for (quint32 i = 0; i < frames; ++i) {
        // The phase is the sample index over the rate, so the tone is 440 Hz whatever the rate.
        const double v = 0.5 * std::sin(2 * M_PI * 440 * i / rate);
        for (int c = 0; c < channels; ++c) {
            const double x = c == 0 ? v : 0.0;
            // Format code 3 is IEEE float, with 4 or 8 bytes per sample. Integer formats are
            // scaled to their full range, and 8-bit is stored unsigned around 128. Values are
            // copied in host byte order, and the 24-bit case keeps the first three bytes of the
            // qint32, which are its low bytes on a little-endian machine.
            if (format == 3 && bits == 32) { float f = float(x); data.append(reinterpret_cast<const char*>(&f), 4); }
            else if (format == 3) { data.append(reinterpret_cast<const char*>(&x), 8); }
            else if (bits == 8) { data.append(char(quint8(std::lround(x * 127) + 128))); }
            else if (bits == 16) { qint16 s = qint16(std::lround(x * 32767)); data.append(reinterpret_cast<const char*>(&s), 2); }
            else if (bits == 24) { qint32 s = qint32(std::lround(x * 8388607)); data.append(reinterpret_cast<const char*>(&s), 3); }
            else { qint32 s = qint32(std::lround(x * 2147483647.0)); data.append(reinterpret_cast<const char*>(&s), 4); }
        }
    }
    QByteArray out;
    auto u32 = [&](quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const quint32 fmtLen = extensible ? 40 : 16;
    out += "RIFF"; u32(4 + 8 + fmtLen + 8 + 8 + quint32(data.size())); out += "WAVE";
    // A 12-byte LIST chunk sits before fmt, so the reader must skip chunks it does not know
    // instead of expecting fmt first.
    out += "LIST"; u32(4); out += "INFO";  // an extra chunk before the format
    // The byte rate is rate × block, for example 48000 × 12 for six 16-bit channels. An extensible
    // file writes 0xFFFE as its tag and carries the real format code inside the extension.
    out += "fmt "; u32(fmtLen); u16(extensible ? 0xFFFE : format); u16(channels); u32(rate); u32(rate * block); u16(block); u16(bits);
    if (extensible) {
        // The extension holds its size of 22, the valid bits, a zero channel mask, then a 16-byte
        // sub-format: the format code as its first two bytes, followed by the 14 fixed bytes.
        u16(22); u16(bits); u32(0); u16(format);
        out += QByteArray::fromHex("000000001000800000aa00389b71");
    }
    // In the plain layout the header is 12 + 12 + 24 + 8 = 56 bytes, which the truncation rows
    // below rely on.
    out += "data"; u32(quint32(data.size())); out += data;
    return out;
}

}  // namespace

class TestWavFile : public QObject {
    Q_OBJECT
private:
    // One temporary folder per test object, removed with it. Each row writes under its own file
    // name.
    QTemporaryDir m_dir;
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        // Truncate replaces any earlier file of the same name.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return p;
    }

private slots:
    void encodingsAreReadAs16kMono_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("channels");
        // The rows cover integer depths from 8 to 32 bits, float and double, rates from 8 to 48
        // kHz, and one extensible header. channels is both the expected sourceChannels and the
        // divisor for the expected amplitude.
        QTest::newRow("16-bit mono 16 kHz") << wav(1, 16, 1, 16000, 1.0) << 1;
        QTest::newRow("8-bit mono 8 kHz") << wav(1, 8, 1, 8000, 1.0) << 1;
        QTest::newRow("24-bit stereo 48 kHz") << wav(1, 24, 2, 48000, 1.0) << 2;
        QTest::newRow("32-bit int mono 22.05 kHz") << wav(1, 32, 1, 22050, 1.0) << 1;
        QTest::newRow("float32 stereo 44.1 kHz") << wav(3, 32, 2, 44100, 1.0) << 2;
        QTest::newRow("float64 mono 32 kHz") << wav(3, 64, 1, 32000, 1.0) << 1;
        QTest::newRow("extensible 16-bit 6 channels 48 kHz") << wav(1, 16, 6, 48000, 1.0, true) << 6;
    }

    void encodingsAreReadAs16kMono()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, channels);
        const wavfile::Audio a = wavfile::readAs16kMono(write(QStringLiteral("in.wav"), bytes));
        QCOMPARE(a.sourceChannels, channels);
        // One second at any rate should become 16000 samples, give or take 8 for resampling.
        QVERIFY2(qAbs(qint64(a.samples.size()) - 16000) <= 8, qPrintable(QString::number(a.samples.size())));
        // Channels are averaged: a tone on one channel of n comes out at 0.5/n.
        double peak = 0, energy = 0;
        // Samples 2000 to 14000 leave out the first and last eighth of a second of the output.
        for (size_t i = 2000; i < 14000; ++i) {
            peak = std::max(peak, double(std::fabs(a.samples[i])));
            energy += double(a.samples[i]) * a.samples[i];
        }
        // With six channels the peak should be 0.5/6 ≈ 0.083, within 0.02/6.
        QVERIFY2(qAbs(peak - 0.5 / channels) < 0.02 / channels, qPrintable(QString::number(peak)));
        // A 440 Hz sine keeps its power (amplitude^2 / 2) through resampling.
        const double rms2 = energy / 12000;
        // This is the mean square over 12000 samples: 0.125 for mono, and 0.125/36 ≈ 0.0035 for
        // six channels.
        QVERIFY(qAbs(rms2 - 0.125 / (channels * channels)) < 0.01 / (channels * channels));
    }

    void unreadableInputIsAClearError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        // Every row must raise unreadableAudio. The reason column is only a fragment that the
        // message has to contain.
        QTest::newRow("missing") << m_dir.filePath(QStringLiteral("absent.wav")) << QStringLiteral("no such file");
        QTest::newRow("folder") << m_dir.path() << QStringLiteral("not a file");
        QTest::newRow("text file") << write(QStringLiteral("notes.wav"), "hello, not audio") << QStringLiteral("not a WAV file");
        QTest::newRow("compressed WAV (a-law)") << write(QStringLiteral("alaw.wav"), wav(6, 8, 1, 8000, 0.1))
                                                 << QStringLiteral("unsupported encoding");
        // left(48) keeps RIFF, LIST and fmt (12 + 12 + 24 bytes) and stops just before the data
        // chunk.
        QTest::newRow("no data chunk") << write(QStringLiteral("nodata.wav"), wav(1, 16, 1, 16000, 0.1).left(48))
                                        << QStringLiteral("no format or data chunk");
        // A copy or download that stopped early: the header still counts the whole audio.
        QTest::newRow("cut short in the audio") << write(QStringLiteral("cut.wav"), wav(1, 16, 1, 16000, 1.0).chopped(5000))
                                                 << QStringLiteral("cut short: its header promises 32000 bytes of audio, the file holds 27000");
        // One second of 16-bit mono is 32000 audio bytes. Chopping 5000 leaves 27000, and cutting
        // at the 56-byte header leaves none.
        QTest::newRow("cut right after the header") << write(QStringLiteral("header.wav"), wav(1, 16, 1, 16000, 1.0).left(56))
                                                     << QStringLiteral("cut short: its header promises 32000 bytes of audio, the file holds 0");
    }

    void audioWrittenToAPipeRunsToTheEnd()
    {
        // A writer that cannot seek back leaves the data length at 0xFFFFFFFF.
        QByteArray bytes = wav(1, 16, 1, 16000, 1.0);
        // The length field is the four bytes after the first "data" tag.
        const qsizetype lengthAt = bytes.indexOf("data") + 4;
        bytes.replace(lengthAt, 4, QByteArray(4, '\xff'));
        const wavfile::Audio a = wavfile::readAs16kMono(write(QStringLiteral("stream.wav"), bytes));
        // At 16 kHz mono nothing is resampled, so the whole second comes back as exactly 16000
        // samples.
        QCOMPARE(a.samples.size(), size_t(16000));
    }

    void unreadableInputIsAClearError()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        try {
            wavfile::readAs16kMono(path);
            // Reached only if reading did not throw.
            QFAIL("read something");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::unreadableAudio);
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestWavFile)
#include "tst_WavFile.moc"
