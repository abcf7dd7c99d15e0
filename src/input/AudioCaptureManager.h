#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <mutex>
#include <QObject>
#include <QThread>
#include <vector>

class CaptureWorker;

// Records the microphone while the spacebar is held, as mono 32-bit float
// samples at 16 000 Hz (8000 samples are half a second).
//
// Capture runs on its own thread with a QAudioSource on the sound server's
// default source (or a pinned device). A device that delivers 16 000 Hz mono
// is read directly; any other rate or channel count goes through a
// SampleConverter created once per recording. Every converted block is
// appended to the sample buffer under bufferLock, the only lock of the
// system; readers copy the buffer under the same lock and let go at once.
//
// startRecording() and stopRecording() are called on the main thread;
// isRecording changes only on the main thread, one event-loop turn after the
// capture actually started or stopped.
class AudioCaptureManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
public:
    // Room reserved at each start: 30 s at 16 kHz need no reallocation.
    static constexpr size_t reservedSamples = 480000;
    static constexpr int sampleRate = 16000;
    // Frames per block asked of the device.
    static constexpr int blockFrames = 4096;
    // A recording never holds more than this (10 minutes and 5 s, about
    // 39 MB): the pipeline ends it at 10 minutes, and should that not
    // happen, later samples are dropped rather than memory grown.
    static constexpr size_t maxSamples = size_t(10 * 60 + 5) * sampleRate;

    AudioCaptureManager();
    ~AudioCaptureManager() override;

    static AudioCaptureManager& shared();

    // Starts capture unless one is already running. Never fails loudly:
    // problems are written to the console and leave the manager not recording.
    void startRecording();
    // Ends the capture and returns every sample since the start (possibly
    // none). Returns nothing, without touching the device, when not recording.
    std::vector<float> stopRecording();

    bool isRecording() const { return m_isRecording; }

    // A copy of the samples recorded so far, from index `from` on, taken
    // under bufferLock. Empty between recordings.
    std::vector<float> snapshot(size_t from = 0) const;
    size_t sampleCount() const;

    // Pins a capture device by its QAudioDevice id (the sound server's source
    // name). Empty, the default, records from the server's default source.
    // A pinned device that is not present falls back to the default.
    void setInputDeviceId(const QByteArray& id);
    QByteArray inputDeviceId() const;

    // What the current (or last) recording opened: the device id, the
    // device's own format and whether the converter was used.
    QByteArray activeDeviceId() const;
    QAudioFormat activeDeviceFormat() const;
    bool activeUsesConverter() const;

signals:
    void isRecordingChanged(bool recording);

private:
    friend class CaptureWorker;
    friend class CaptureSink;
    void appendSamples(const std::vector<float>& block);
    void onStartFinished(quint64 generation, bool ok);

    // Guards m_audioBuffer and the active-device facts. A plain std::mutex
    // (pthread based), so ThreadSanitizer can check its use.
    mutable std::mutex m_bufferLock;
    std::vector<float> m_audioBuffer;
    QByteArray m_activeDeviceId;
    QAudioFormat m_activeFormat;
    bool m_activeUsesConverter = false;

    QThread m_thread;
    CaptureWorker* m_worker = nullptr;
    QByteArray m_inputDeviceId;
    bool m_active = false;          // a start was issued and no stop since
    bool m_isRecording = false;     // published state
    quint64 m_generation = 0;
};
