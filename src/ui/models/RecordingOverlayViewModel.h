#pragma once

#include "core/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// Observable state of the recording overlay. Main thread only.
class RecordingOverlayViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading WRITE setIsDownloading NOTIFY changed)
    Q_PROPERTY(qint64 elapsedSeconds READ elapsedSeconds NOTIFY changed)
    Q_PROPERTY(QString liveText READ liveText WRITE setLiveText NOTIFY changed)
    Q_PROPERTY(bool isFinalized READ isFinalized WRITE setIsFinalized NOTIFY changed)
    Q_PROPERTY(bool showingCopied READ showingCopied WRITE setShowingCopied NOTIFY changed)
    Q_PROPERTY(float audioLevel READ audioLevel WRITE setAudioLevel NOTIFY changed)
    Q_PROPERTY(QString processingText READ processingText NOTIFY changed)
public:
    enum class BarColor { green, yellow, orange, red, dim };

    explicit RecordingOverlayViewModel(QObject* parent = nullptr);

    bool isRecording() const { return m_isRecording; }
    bool isDownloading() const { return m_isDownloading; }
    qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    QString liveText() const { return m_liveText; }
    bool isFinalized() const { return m_isFinalized; }
    bool showingCopied() const { return m_showingCopied; }
    float audioLevel() const { return m_audioLevel; }
    // After the release, until the final text is shown: what is being done
    // with the recording ("Transcribing…", "Formatting…"), shown in place of
    // the partial transcript and the level meter. Empty otherwise.
    QString processingText() const { return m_isFinalized ? QString() : m_processingText; }
    // A notice about the recording ("Recording stops at 10:00"), shown in
    // place of the text while set; cleared at the next start.
    QString notice() const { return m_notice; }
    void setNotice(const QString& v);

    void setIsDownloading(bool v);
    void setLiveText(const QString& v);
    void setIsFinalized(bool v);
    void setShowingCopied(bool v);
    void setAudioLevel(float v);
    // For tests and the timer tick.
    void setElapsedSeconds(qint64 v);

    // "m:ss"; minutes are not wrapped into hours.
    QString formattedDuration() const;
    static QString formattedDuration(qint64 seconds);

    // Five-bar meter: bar i fills while the level crosses (0.2 i, 0.2 i + 0.2].
    static float barHeight(float level, int index);
    static BarColor barColor(float level, int index);

    // Restarts the elapsed-time counter and clears the text.
    void startRecording();
    // Stops the counter; the text and time stay until the next start.
    void stopRecording();
    // The recording has ended and the pipeline is at `state` (transcribing,
    // formatting): the counter stops at the recording's length and the
    // overlay says what is happening until the final text arrives. Other
    // states change nothing.
    void showProcessing(AppState state);

    bool hasTimer() const { return m_timer != nullptr; }

signals:
    void changed();

private:
    bool m_isRecording = false;
    bool m_isDownloading = false;
    qint64 m_elapsedSeconds = 0;
    QString m_liveText;
    bool m_isFinalized = false;
    bool m_showingCopied = false;
    float m_audioLevel = 0.0f;
    QString m_processingText;
    QString m_notice;
    QPointer<QTimer> m_timer;
};
