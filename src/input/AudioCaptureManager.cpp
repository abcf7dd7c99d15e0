/*
 * Records microphone audio into one float buffer shared across threads. The manager lives on the
 * main thread and owns a capture thread, where a CaptureWorker opens the device. A CaptureSink
 * there receives the raw bytes, converts them and appends them under m_bufferLock. Starting is
 * asynchronous: each start bumps a generation counter and the worker's result comes back queued,
 * so a result from an outdated start is ignored. Stopping is synchronous: the worker is stopped by
 * a blocking call before the buffer is swapped out, so no block lands after the swap.
 */
#include "input/AudioCaptureManager.h"

#include <algorithm>

#include "core/Shared.h"
#include "input/SampleConverter.h"
#include "input/SoundServer.h"
#include "settings/ConsoleLine.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <mutex>
#include <cstdio>
#include <memory>

// Receives the device's bytes on the capture thread, converts each block and
// appends it to the manager's buffer.
class CaptureSink : public QIODevice {
public:
    CaptureSink(AudioCaptureManager* manager, std::unique_ptr<SampleConverter> converter)
        : m_manager(manager), m_converter(std::move(converter))
    {
    }

protected:
    // Write-only sink; the audio source never reads from it.
    qint64 readData(char*, qint64) override { return 0; }
    qint64 writeData(const char* data, qint64 len) override
    {
        // The same vector is reused for every block.
        m_block.clear();
        QString error;
        // On a conversion error the block is dropped but len is still returned, so the source sees
        // the whole write accepted.
        if (!m_converter->convert(data, len, m_block, &error)) {
            console::line(QStringLiteral("[AudioCaptureManager] Conversion error: ") + error);
            return len;
        }
        if (!m_block.empty())
            m_manager->appendSamples(m_block);
        return len;
    }

private:
    AudioCaptureManager* m_manager;
    std::unique_ptr<SampleConverter> m_converter;
    std::vector<float> m_block;
};

// Lives on the capture thread and owns the audio source there.
class CaptureWorker : public QObject {
public:
    explicit CaptureWorker(AudioCaptureManager* manager) : m_manager(manager) {}

    bool start(const QByteArray& pinnedId)
    {
        // Any earlier source and sink are torn down first, so a repeated start never leaves two
        // open.
        stop();
        const QAudioDevice device = chooseDevice(pinnedId);
        if (device.isNull()) {
            console::line(QStringLiteral("[AudioCaptureManager] Failed to start audio engine: no audio input device"));
            return false;
        }
        const QAudioFormat format = device.preferredFormat();
        QString error;
        std::unique_ptr<SampleConverter> converter = SampleConverter::create(format, &error);
        if (!converter) {
            console::line(QStringLiteral("[AudioCaptureManager] Failed to create AVAudioConverter from ")
                        + SampleConverter::describe(format) + QStringLiteral(" to ")
                        + SampleConverter::describe(SampleConverter::targetFormat()));
            return false;
        }
        // A stereo device whose sample format converts directly still counts as using the
        // converter, because its channels must be merged to one.
        const bool usesConverter = !converter->isDirect()
                                   || format.channelCount() != 1;
        {
            // The main-thread accessors read these fields under the same lock.
            std::lock_guard lock(m_manager->m_bufferLock);
            m_manager->m_activeDeviceId = device.id();
            m_manager->m_activeFormat = format;
            m_manager->m_activeUsesConverter = usesConverter;
        }

        // The sink is opened before the source starts, because start() begins writing into it.
        m_sink = std::make_unique<CaptureSink>(m_manager, std::move(converter));
        m_sink->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        m_source = std::make_unique<QAudioSource>(device, format);
        // The buffer holds blockFrames frames of the device format: with 16-bit stereo (4 bytes
        // per frame) it is 4 × blockFrames bytes.
        m_source->setBufferSize(AudioCaptureManager::blockFrames * format.bytesPerFrame());
        m_source->start(m_sink.get());
        // A failed start can show up either as an error code or as the source being left stopped,
        // so both are checked.
        if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
            console::line(QStringLiteral("[AudioCaptureManager] Failed to start audio engine: ")
                        + errorText(m_source->error()));
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_source) {
            m_source->stop();
            m_source.reset();
        }
        m_sink.reset();
    }

private:
    static QString errorText(QAudio::Error e)
    {
        switch (e) {
        case QAudio::OpenError: return QStringLiteral("the audio device could not be opened");
        case QAudio::IOError: return QStringLiteral("the audio device could not be read");
        case QAudio::UnderrunError: return QStringLiteral("the audio device delivered no data");
        case QAudio::FatalError: return QStringLiteral("the audio device is not usable");
        case QAudio::NoError: break;
        }
        // Also covers NoError, for a source that stopped without reporting an error.
        return QStringLiteral("the audio device stopped");
    }

    // The pinned device if present, else the sound server's default source,
    // else whatever Qt considers the default input.
    static QAudioDevice chooseDevice(const QByteArray& pinnedId)
    {
        // With no inputs the null device returned makes start() report the failure.
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        if (inputs.isEmpty())
            return {};
        auto find = [&inputs](const QByteArray& id) -> QAudioDevice {
            for (const QAudioDevice& d : inputs)
                if (d.id() == id)
                    return d;
            return {};
        };
        if (!pinnedId.isEmpty()) {
            if (QAudioDevice d = find(pinnedId); !d.isNull())
                return d;
        }
        const QByteArray serverDefault = SoundServer::defaultSourceName();
        if (!serverDefault.isEmpty()) {
            if (QAudioDevice d = find(serverDefault); !d.isNull())
                return d;
        }
        const QAudioDevice qtDefault = QMediaDevices::defaultAudioInput();
        // Falls back to the first listed input when Qt reports no default.
        return qtDefault.isNull() ? inputs.first() : qtDefault;
    }

    AudioCaptureManager* m_manager;
    std::unique_ptr<CaptureSink> m_sink;
    std::unique_ptr<QAudioSource> m_source;
};

AudioCaptureManager::AudioCaptureManager()
{
    m_thread.setObjectName(QStringLiteral("AudioCapture"));
    // Created without a parent so it can be moved to the capture thread; the finished connection
    // deletes it there when the thread ends.
    m_worker = new CaptureWorker(this);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

AudioCaptureManager::~AudioCaptureManager()
{
    // The source belongs to the capture thread, so it is stopped there; blocking, so the thread is
    // not told to quit until the stop has run.
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

AudioCaptureManager& AudioCaptureManager::shared()
{
    return sharedInstance<AudioCaptureManager>();
}

void AudioCaptureManager::setInputDeviceId(const QByteArray& id)
{
    // Read by startRecording, so it takes effect on the next start; a capture already running
    // keeps its device.
    m_inputDeviceId = id;
}

QByteArray AudioCaptureManager::inputDeviceId() const
{
    return m_inputDeviceId;
}

void AudioCaptureManager::startRecording()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A second start while one is active is ignored.
    if (m_active)
        return;
    m_active = true;
    const quint64 generation = ++m_generation;
    {
        std::lock_guard lock(m_bufferLock);
        // Assigning a fresh vector drops the previous recording's capacity before reserving anew.
        m_audioBuffer = std::vector<float>();
        m_audioBuffer.reserve(reservedSamples);
    }
    // Opening the device talks to the sound server: do it on the capture
    // thread and hear back with a queued call. The manager outlives this
    // call (its destructor waits for the capture thread), and a reply that
    // arrives after it is gone is discarded with it.
    const QByteArray pinned = m_inputDeviceId;
    // m_worker lives on the capture thread, so this call is queued there.
    QMetaObject::invokeMethod(m_worker, [this, w = m_worker, pinned, generation] {
        const bool ok = w->start(pinned);
        QMetaObject::invokeMethod(
            this, [this, generation, ok] { onStartFinished(generation, ok); }, Qt::QueuedConnection);
    });
}

void AudioCaptureManager::onStartFinished(quint64 generation, bool ok)
{
    // A stop (or a newer start) since then decides the state.
    if (generation != m_generation || !m_active)
        return;
    if (!ok) {
        // Clearing m_active lets the next startRecording be accepted; isRecording never became
        // true.
        m_active = false;
        return;
    }
    if (!m_isRecording) {
        m_isRecording = true;
        emit isRecordingChanged(true);
    }
}

std::vector<float> AudioCaptureManager::stopRecording()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_active)
        return {};
    m_active = false;
    // Makes any start result still in flight fail the generation check in onStartFinished.
    ++m_generation;
    // Runs after any start still queued on the capture thread.
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
    std::vector<float> samples;
    {
        std::lock_guard lock(m_bufferLock);
        // The swap leaves the shared buffer empty for the next recording.
        samples.swap(m_audioBuffer);
    }
    if (m_isRecording) {
        // The lambda rechecks m_active, so when a new recording has started in the meantime,
        // isRecording stays true and nothing is emitted.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_active && m_isRecording) {
                    m_isRecording = false;
                    emit isRecordingChanged(false);
                }
            },
            Qt::QueuedConnection);
    }
    return samples;
}

void AudioCaptureManager::appendSamples(const std::vector<float>& block)
{
    std::lock_guard lock(m_bufferLock);
    // Room is clamped at zero: with 10 samples of room left, a block of 480 adds only its first
    // 10, and once the buffer is full, later blocks are dropped.
    const size_t room = maxSamples - std::min(maxSamples, m_audioBuffer.size());
    m_audioBuffer.insert(m_audioBuffer.end(), block.begin(), block.begin() + qsizetype(std::min(room, block.size())));
}

std::vector<float> AudioCaptureManager::snapshot(size_t from) const
{
    std::lock_guard lock(m_bufferLock);
    // Callers pass the count they already hold to get only newer samples; a count at or past the
    // end yields empty.
    if (from >= m_audioBuffer.size())
        return {};
    return std::vector<float>(m_audioBuffer.begin() + qsizetype(from), m_audioBuffer.end());
}

size_t AudioCaptureManager::sampleCount() const
{
    std::lock_guard lock(m_bufferLock);
    return m_audioBuffer.size();
}

// The worker writes this field on the capture thread at each start, hence the lock.
QByteArray AudioCaptureManager::activeDeviceId() const
{
    std::lock_guard lock(m_bufferLock);
    return m_activeDeviceId;
}

QAudioFormat AudioCaptureManager::activeDeviceFormat() const
{
    std::lock_guard lock(m_bufferLock);
    return m_activeFormat;
}

bool AudioCaptureManager::activeUsesConverter() const
{
    std::lock_guard lock(m_bufferLock);
    return m_activeUsesConverter;
}
