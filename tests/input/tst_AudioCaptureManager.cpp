#include "input/AudioCaptureManager.h"

#include <QtTest>
#include <cstdio>
#include <unistd.h>

namespace {
// Collects what the code under test writes to standard output.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(fileno(stdout));
        dup2(fileno(m_file), fileno(stdout));
    }
    ~StdoutCapture() { restore(); }
    QString text()
    {
        restore();
        std::rewind(m_file);
        QByteArray all;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, m_file))
            all.append(buf, qsizetype(n));
        return QString::fromUtf8(all);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        ::close(m_saved);
        m_saved = -1;
    }
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};
// The component's own console lines (QtTest writes to standard output too).
QStringList componentLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("[AudioCaptureManager]")))
            lines << line;
    return lines;
}
}  // namespace

// Capture without a sound server: the desktop tests record real audio.
class TestAudioCaptureManager : public QObject {
    Q_OBJECT
private slots:
    void stopWithoutStartReturnsNothing()
    {
        AudioCaptureManager capture;
        QVERIFY(capture.stopRecording().empty());
        QVERIFY(!capture.isRecording());
        QVERIFY(capture.snapshot().empty());
    }

    void noSoundServerWritesTheFailureLineAndDoesNotRecord()
    {
        AudioCaptureManager capture;
        QSignalSpy recording(&capture, &AudioCaptureManager::isRecordingChanged);
        StdoutCapture out;
        capture.startRecording();
        QVERIFY(!capture.isRecording());  // never within the calling turn
        QTest::qWait(300);
        QCOMPARE(componentLines(out.text()),
                 QStringList{QStringLiteral("[AudioCaptureManager] Failed to start audio engine: no audio input device")});
        QVERIFY(!capture.isRecording());
        QCOMPARE(recording.count(), 0);
        QVERIFY(capture.stopRecording().empty());
        // A later start tries again (and fails the same way).
        StdoutCapture again;
        capture.startRecording();
        QTest::qWait(300);
        QCOMPARE(componentLines(again.text()).size(), 1);
    }
};

int main(int argc, char** argv)
{
    // No sound server: every connection attempt fails at once.
    qputenv("PULSE_SERVER", "unix:/nonexistent/wendra-no-sound-server");
    QCoreApplication app(argc, argv);
    TestAudioCaptureManager test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AudioCaptureManager.moc"
