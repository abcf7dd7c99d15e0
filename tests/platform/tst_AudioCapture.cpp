/*
 * Checks AudioCaptureManager against a live sound server by recording a spoken sentence and
 * comparing it with its source WAV. initTestCase must run first: espeak-ng writes the sentence to
 * a temporary WAV, and readWav loads it as the reference. recordSpeech starts a capture, waits
 * until samples are flowing, plays the file into "vsink" with paplay, then stops and returns the
 * samples. activeSpan and peakOf measure both sides, and pactl reports which source was expected
 * and whether the pinned one exists.
 */
#include "input/AudioCaptureManager.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>

// Capture from the virtual microphone of the test desktop: speech played
// into the sink "vsink" is heard on the default source "vmic" (48 kHz
// stereo, so through the converter) and on "vmic16" (16 kHz mono float, the
// direct path), both remapped from the sink's monitor.
namespace {

struct Wav {
    int rate = 0;
    std::vector<float> samples;
};

// 16-bit PCM mono, as espeak-ng writes it.
Wav readWav(const QString& path)
{
    Wav wav;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray all = f.readAll();
    // A WAV file begins with a 12-byte RIFF header, so the chunks start at offset 12; each chunk
    // is a 4-byte id, a 4-byte size, then its body.
    qsizetype at = 12;
    int channels = 0, bits = 0;
    while (at + 8 <= all.size()) {
        const QByteArray id = all.mid(at, 4);
        quint32 size;
        std::memcpy(&size, all.constData() + at + 4, 4);
        const char* body = all.constData() + at + 8;
        if (id == "fmt ") {
            quint16 ch, bps;
            quint32 rate;
            // In the fmt body, the channel count is at offset 2, the sample rate at 4 and the bits
            // per sample at 14.
            std::memcpy(&ch, body + 2, 2);
            std::memcpy(&rate, body + 4, 4);
            std::memcpy(&bps, body + 14, 2);
            channels = ch;
            bits = bps;
            wav.rate = int(rate);
        } else if (id == "data" && channels == 1 && bits == 16) {
            // espeak-ng leaves the size open when writing to a pipe; take what is there.
            const qsizetype n = std::min<qsizetype>(size, all.size() - (at + 8)) / 2;
            wav.samples.resize(size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                qint16 v;
                std::memcpy(&v, body + 2 * i, 2);
                // Dividing by 32768 maps the 16-bit range -32768..32767 onto [-1, 1).
                wav.samples[size_t(i)] = float(v) / 32768.0f;
            }
            break;
        }
        // Chunks are padded to an even length, so a chunk of size 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return wav;
}

// Seconds from the first to the last sample louder than 5 % of the peak.
double activeSpan(const std::vector<float>& s, int rate, double* startSeconds = nullptr)
{
    float peak = 0;
    for (float v : s)
        peak = std::max(peak, std::abs(v));
    // A peak of 0.8 gives a threshold of 0.04; for empty or all-zero input the peak is 0 and no
    // sample passes.
    const float threshold = peak * 0.05f;
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (startSeconds)
        *startSeconds = first < s.size() ? double(first) / rate : -1;
    // At 16000 Hz, first = 16000 and last = 48000 give 2.0 s.
    return first < s.size() ? double(last - first) / rate : 0.0;
}

float peakOf(const std::vector<float>& s)
{
    float peak = 0;
    for (float v : s)
        peak = std::max(peak, std::abs(v));
    return peak;
}

QStringList sourceNames()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    p.waitForFinished(5000);
    QStringList names;
    // pactl's short listing is tab-separated with the source name in the second column; blank
    // lines have one column and are skipped.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (const QList<QByteArray> cols = line.split('\t'); cols.size() > 1)
            names << QString::fromUtf8(cols[1]);
    return names;
}

QString defaultSource()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("get-default-source")});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class TestAudioCapture : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_speech;
    Wav m_reference;

    // Records while the speech plays into the sink.
    bool recordSpeech(AudioCaptureManager& capture, std::vector<float>& samples)
    {
        capture.startRecording();
        if (!QTest::qWaitFor([&] { return capture.isRecording(); }, 5000))
            return false;
        // Samples are flowing before the speech starts.
        if (!QTest::qWaitFor([&] { return capture.sampleCount() > 3200; }, 5000))
            return false;
        // execute blocks until playback ends; the 400 ms wait lets the tail still in the pipeline
        // reach the buffer before stopping.
        const int rc = QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_speech});
        QTest::qWait(400);
        samples = capture.stopRecording();
        return rc == 0;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the test desktop's sound server (scripts/with-desktop.sh)");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty());
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), m_speech,
                                    QStringLiteral("Testing the virtual microphone with one short sentence.")}),
                 0);
        m_reference = readWav(m_speech);
        QVERIFY(m_reference.rate > 0);
        // A span above 1.5 s shows espeak-ng produced speech rather than silence or a truncated
        // file.
        QVERIFY(activeSpan(m_reference.samples, m_reference.rate) > 1.5);
    }

    void capturedSpeechKeepsItsDurationAt16kHz_data()
    {
        QTest::addColumn<QString>("pinnedDevice");
        QTest::addColumn<bool>("converter");
        QTest::newRow("server default source, 48 kHz stereo through the converter") << QString() << true;
        QTest::newRow("pinned 16 kHz mono float source, direct") << QStringLiteral("vmic16") << false;
    }
    void capturedSpeechKeepsItsDurationAt16kHz()
    {
        QFETCH(QString, pinnedDevice);
        QFETCH(bool, converter);
        // An empty pinnedDevice means the server default, which always exists; only a named source
        // can be absent.
        if (!pinnedDevice.isEmpty() && !sourceNames().contains(pinnedDevice))
            QSKIP("the test desktop has no 16 kHz source");

        AudioCaptureManager capture;
        capture.setInputDeviceId(pinnedDevice.toUtf8());
        std::vector<float> samples;
        QVERIFY(recordSpeech(capture, samples));

        // With no pin, the manager is expected to report the source pactl names as default.
        const QString expectedDevice = pinnedDevice.isEmpty() ? defaultSource() : pinnedDevice;
        QCOMPARE(QString::fromUtf8(capture.activeDeviceId()), expectedDevice);
        QCOMPARE(capture.activeUsesConverter(), converter);

        const double expected = activeSpan(m_reference.samples, m_reference.rate);
        double startedAt = 0;
        const double got = activeSpan(samples, AudioCaptureManager::sampleRate, &startedAt);
        qInfo("speech span: reference %.3f s, captured %.3f s (%zu samples, started at %.3f s)", expected, got,
              samples.size(), startedAt);
        // With a 2.4 s reference, the captured span must lie between 2.28 s and 2.52 s.
        QVERIFY2(std::abs(got - expected) <= expected * 0.05,
                 qPrintable(QStringLiteral("%1 s vs %2 s").arg(got).arg(expected)));
        // This holds because recordSpeech collects samples before paplay starts, so silence
        // precedes the first loud sample.
        QVERIFY(startedAt > 0.1);  // the start of the speech was not cut
        QVERIFY(peakOf(samples) <= 1.0f);

        // Stopping leaves nothing behind; isRecording follows one turn later.
        QVERIFY(capture.snapshot().empty());
        QTRY_VERIFY(!capture.isRecording());
        QVERIFY(capture.stopRecording().empty());
    }

    void secondRecordingSharesNoSamplesAndDoubleStartKeepsTheBuffer()
    {
        AudioCaptureManager capture;
        std::vector<float> first;
        QVERIFY(recordSpeech(capture, first));
        QVERIFY(peakOf(first) > 0.05f);

        capture.startRecording();
        // Nothing plays into the sink this time, so the second buffer should hold only silence.
        QTRY_VERIFY_WITH_TIMEOUT(capture.sampleCount() > 8000, 5000);
        const size_t before = capture.sampleCount();
        // sampleCount must not drop: a second start must not clear the running buffer.
        capture.startRecording();  // already recording: nothing changes
        QVERIFY(capture.sampleCount() >= before);
        QTest::qWait(200);
        const std::vector<float> second = capture.stopRecording();
        QVERIFY(second.size() > before);
        // A peak under 0.01 shows none of the first recording's speech was carried into this
        // buffer.
        QVERIFY2(peakOf(second) < 0.01f, qPrintable(QString::number(peakOf(second))));  // silence only
    }
};

// Runs without a GUI application, since only audio and processes are involved.
QTEST_GUILESS_MAIN(TestAudioCapture)
#include "tst_AudioCapture.moc"
