/*
 * Checks that SampleConverter turns device audio of various sample rates, channel counts and
 * sample formats into 16 kHz mono float samples. Helpers synthesize interleaved sine waves in the
 * device's byte layout, feed them to the converter in fixed-size byte blocks, and measure the
 * output's length, zero-crossing frequency and peak. Other tests cover the per-block output
 * capacity, blocks that split samples, clamping, channel averaging, rejected formats and the
 * format description text.
 */
#include "input/SampleConverter.h"

#include <QtTest>
#include <cmath>
#include <cstring>

namespace {

// Interleaved device bytes for `seconds` of a sine at `hz` with `amp`, the
// same on every channel.
QByteArray sine(const QAudioFormat& f, double seconds, double hz, double amp)
{
    // Frame count is rounded, e.g. 0.5 s at 48000 Hz gives 24000 frames, or 96000 bytes at four
    // bytes per stereo Int16 frame.
    const qsizetype frames = qsizetype(std::lround(seconds * f.sampleRate()));
    QByteArray out(frames * f.bytesPerFrame(), Qt::Uninitialized);
    char* p = out.data();
    for (qsizetype i = 0; i < frames; ++i) {
        const double v = amp * std::sin(2.0 * M_PI * hz * double(i) / f.sampleRate());
        for (int ch = 0; ch < f.channelCount(); ++ch) {
            switch (f.sampleFormat()) {
            case QAudioFormat::Int16: {
                // Clamping the top to 32767/32768 keeps the scaled value at or below 32767. An
                // amplitude of 0.5 peaks at 16384.
                const qint16 s = qint16(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
                std::memcpy(p, &s, 2);
                break;
            }
            case QAudioFormat::Int32: {
                // 0.999999 × 2^31 stays below the largest qint32, so the cast cannot wrap.
                const qint32 s = qint32(std::llround(std::clamp(v, -1.0, 0.999999) * 2147483648.0));
                std::memcpy(p, &s, 4);
                break;
            }
            case QAudioFormat::UInt8:
                *reinterpret_cast<quint8*>(p) = quint8(std::clamp(std::lround(v * 128.0 + 128.0), 0L, 255L));
                break;
            // Any other format, Float included, is written as a 4-byte float.
            default: {
                const float s = float(v);
                std::memcpy(p, &s, 4);
            }
            }
            // Samples are interleaved, so the pointer moves one sample per channel and one frame
            // per outer iteration.
            p += f.bytesPerSample();
        }
    }
    return out;
}

QAudioFormat format(int rate, int channels, QAudioFormat::SampleFormat sf)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sf);
    return f;
}

// Blocks go to the same converter in order, with the last block possibly shorter, so any state the
// converter carries between calls is exercised.
std::vector<float> convertInBlocks(SampleConverter& c, const QByteArray& bytes, qsizetype blockBytes)
{
    std::vector<float> out;
    for (qsizetype at = 0; at < bytes.size(); at += blockBytes)
        c.convert(bytes.constData() + at, std::min(blockBytes, bytes.size() - at), out);
    return out;
}

// Upward zero crossings per second.
double frequency(const std::vector<float>& s, int rate)
{
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        crossings += (s[i - 1] < 0.0f && s[i] >= 0.0f);
    return crossings * double(rate) / double(s.size());
}

// The first skip samples are left out of the maximum.
float peak(const std::vector<float>& s, size_t skip)
{
    float m = 0;
    for (size_t i = skip; i < s.size(); ++i)
        m = std::max(m, std::abs(s[i]));
    return m;
}

}  // namespace

class TestSampleConverter : public QObject {
    Q_OBJECT
private slots:
    void outputCapacityOfA4096FrameBlock()
    {
        // The expected values equal floor(4096 × 16000 / rate) + 1: 1365.3 → 1366 at 48 kHz, 4096
        // → 4097 at 16 kHz, 1486.1 → 1487 at 44.1 kHz.
        QCOMPARE(SampleConverter::outputCapacity(48000, 4096), qsizetype(1366));
        QCOMPARE(SampleConverter::outputCapacity(16000, 4096), qsizetype(4097));
        QCOMPARE(SampleConverter::outputCapacity(44100, 4096), qsizetype(1487));
    }

    void oneSecondOfAnyDeviceFormatBecomesOneSecondAt16kHz_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<bool>("direct");
        // Only the 16 kHz mono rows expect a direct converter; every other rate or channel count
        // is expected to resample.
        QTest::newRow("16 kHz mono float (direct)") << 16000 << 1 << int(QAudioFormat::Float) << true;
        QTest::newRow("16 kHz mono int16 (direct)") << 16000 << 1 << int(QAudioFormat::Int16) << true;
        QTest::newRow("48 kHz stereo int16") << 48000 << 2 << int(QAudioFormat::Int16) << false;
        QTest::newRow("48 kHz stereo float") << 48000 << 2 << int(QAudioFormat::Float) << false;
        QTest::newRow("44.1 kHz mono int32") << 44100 << 1 << int(QAudioFormat::Int32) << false;
        QTest::newRow("22.05 kHz mono uint8") << 22050 << 1 << int(QAudioFormat::UInt8) << false;
        QTest::newRow("8 kHz mono int16 (upsampled)") << 8000 << 1 << int(QAudioFormat::Int16) << false;
    }
    void oneSecondOfAnyDeviceFormatBecomesOneSecondAt16kHz()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, sampleFormat);
        QFETCH(bool, direct);
        const QAudioFormat f = format(rate, channels, QAudioFormat::SampleFormat(sampleFormat));
        auto c = SampleConverter::create(f);
        QVERIFY(c);
        QCOMPARE(c->isDirect(), direct);
        const std::vector<float> out = convertInBlocks(*c, sine(f, 1.0, 440.0, 0.5), 4096 * f.bytesPerFrame());
        // The resampler holds back a few milliseconds of filter delay.
        QVERIFY2(std::abs(double(out.size()) - 16000.0) <= 16000.0 * 0.01, qPrintable(QString::number(out.size())));
        QVERIFY2(std::abs(frequency(out, 16000) - 440.0) < 5.0, qPrintable(QString::number(frequency(out, 16000))));
        // The first 400 output samples (25 ms at 16 kHz) are skipped before the peak is compared
        // with the 0.5 amplitude.
        QVERIFY2(std::abs(peak(out, 400) - 0.5f) < 0.03f, qPrintable(QString::number(peak(out, 400))));
    }

    void partialFramesAcrossBlocksAreJoined()
    {
        const QAudioFormat f = format(48000, 2, QAudioFormat::Int16);
        const QByteArray bytes = sine(f, 0.5, 300.0, 0.4);
        auto whole = SampleConverter::create(f);
        auto split = SampleConverter::create(f);
        const std::vector<float> a = convertInBlocks(*whole, bytes, 4096 * 4);
        // 1001 is not a multiple of the 2-byte sample or the 4-byte frame, so the converter must
        // join pieces across calls and still match the 16384-byte run within 1e-5.
        const std::vector<float> b = convertInBlocks(*split, bytes, 1001);  // odd: splits samples and frames
        QCOMPARE(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i)
            QVERIFY(std::abs(a[i] - b[i]) < 1e-5f);
    }

    void samplesAreClampedToPlusMinusOne_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("direct") << 16000 << 1;
        QTest::newRow("resampled stereo") << 48000 << 2;
    }
    void samplesAreClampedToPlusMinusOne()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        const QAudioFormat f = format(rate, channels, QAudioFormat::Float);
        auto c = SampleConverter::create(f);
        // An amplitude of 1.8 overshoots ±1, so the largest output must be exactly 1.0.
        const std::vector<float> out = convertInBlocks(*c, sine(f, 0.5, 200.0, 1.8), 4096 * f.bytesPerFrame());
        QVERIFY(!out.empty());
        QCOMPARE(peak(out, 0), 1.0f);
    }

    void stereoChannelsAreAveraged()
    {
        const QAudioFormat f = format(16000, 2, QAudioFormat::Float);
        // Three stereo frames whose averages are (0.5 − 0.5)/2 = 0, (0.8 + 0.2)/2 = 0.5 and (−1.0
        // − 0.4)/2 = −0.7.
        const float frames[] = {0.5f, -0.5f, 0.8f, 0.2f, -1.0f, -0.4f};
        auto c = SampleConverter::create(f);
        std::vector<float> out;
        QVERIFY(c->convert(reinterpret_cast<const char*>(frames), sizeof frames, out));
        QCOMPARE(out, (std::vector<float>{0.0f, 0.5f, -0.7f}));
    }

    void unusableFormatsAreRefused()
    {
        QString error;
        // An unknown sample format is refused and explains why through the error string; the later
        // calls pass no error pointer.
        QVERIFY(!SampleConverter::create(format(48000, 2, QAudioFormat::Unknown), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!SampleConverter::create(format(0, 1, QAudioFormat::Float)));
        QVERIFY(!SampleConverter::create(format(48000, 0, QAudioFormat::Float)));
        // Beyond libsamplerate's 256:1 ratio.
        QVERIFY(!SampleConverter::create(format(8000000, 1, QAudioFormat::Float)));
    }

    void describesFormatsForTheConsole()
    {
        // The text is rate, channel count and sample format name, separated by commas.
        QCOMPARE(SampleConverter::describe(format(48000, 2, QAudioFormat::Int16)), QStringLiteral("48000 Hz, 2 ch, Int16"));
        QCOMPARE(SampleConverter::describe(SampleConverter::targetFormat()), QStringLiteral("16000 Hz, 1 ch, Float"));
    }
};

QTEST_GUILESS_MAIN(TestSampleConverter)
#include "tst_SampleConverter.moc"
