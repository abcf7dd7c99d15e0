/*
 * Keeps the recording overlay's state and reports every change through one changed() signal; the
 * duration text and the five-bar level meter are static functions with no state. startRecording()
 * clears the text, sets the counter to zero and starts a one-second timer that feeds
 * setElapsedSeconds(). stopRecording() and showProcessing() stop that timer but leave the text and
 * time in place.
 */
#include "ui/models/RecordingOverlayViewModel.h"

#include <algorithm>

RecordingOverlayViewModel::RecordingOverlayViewModel(QObject* parent) : QObject(parent) {}

void RecordingOverlayViewModel::setIsDownloading(bool v)
{
    if (m_isDownloading != v) {
        m_isDownloading = v;
        emit changed();
    }
}

void RecordingOverlayViewModel::setLiveText(const QString& v)
{
    if (m_liveText != v) {
        m_liveText = v;
        emit changed();
    }
}

void RecordingOverlayViewModel::setIsFinalized(bool v)
{
    if (m_isFinalized != v) {
        m_isFinalized = v;
        emit changed();
    }
}

void RecordingOverlayViewModel::setShowingCopied(bool v)
{
    if (m_showingCopied != v) {
        m_showingCopied = v;
        emit changed();
    }
}

void RecordingOverlayViewModel::setAudioLevel(float v)
{
    if (m_audioLevel != v) {
        m_audioLevel = v;
        emit changed();
    }
}

void RecordingOverlayViewModel::setElapsedSeconds(qint64 v)
{
    if (m_elapsedSeconds != v) {
        m_elapsedSeconds = v;
        emit changed();
    }
}

QString RecordingOverlayViewModel::formattedDuration() const
{
    return formattedDuration(m_elapsedSeconds);
}

QString RecordingOverlayViewModel::formattedDuration(qint64 seconds)
{
    // Minutes are not capped: 125 s gives "2:05" and 3725 s gives "62:05".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

float RecordingOverlayViewModel::barHeight(float level, int index)
{
    // Bar i needs a level above 0.2·i. At level 0.5, bar 1 is full (24), bar 2 is half full (fill
    // 0.5, height 15) and bar 3 stays at the 6 px minimum.
    const float threshold = 0.2f * float(index);
    if (level > threshold) {
        const float fill = std::min((level - threshold) / 0.2f, 1.0f);
        return 6.0f + 18.0f * fill;
    }
    return 6.0f;
}

RecordingOverlayViewModel::BarColor RecordingOverlayViewModel::barColor(float level, int index)
{
    const float threshold = 0.2f * float(index);
    // The negated comparison makes a NaN level, or one equal to the threshold (0 for bar 0), dim.
    if (!(level > threshold))
        return BarColor::dim;
    switch (index) {
    case 0:
    case 1: return BarColor::green;
    case 2: return BarColor::yellow;
    case 3: return BarColor::orange;
    default: return BarColor::red;
    }
}

void RecordingOverlayViewModel::setNotice(const QString& v)
{
    if (m_notice == v)
        return;
    m_notice = v;
    emit changed();
}

void RecordingOverlayViewModel::startRecording()
{
    // These fields are written directly and a single changed() is emitted at the end, instead of
    // one signal per field.
    m_elapsedSeconds = 0;
    m_liveText.clear();
    m_processingText.clear();
    m_notice.clear();
    m_isFinalized = false;
    m_isRecording = true;
    m_isDownloading = false;
    // A second start without a stop replaces the running timer, so only one timer ticks.
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    // The tick posts the increment to the event loop; a destroyed view model
    // takes its timer and any pending tick with it.
    connect(m_timer, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(this, [this] { setElapsedSeconds(m_elapsedSeconds + 1); }, Qt::QueuedConnection);
    });
    m_timer->start();
    emit changed();
}

void RecordingOverlayViewModel::stopRecording()
{
    m_isRecording = false;
    m_showingCopied = false;
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    emit changed();
}

void RecordingOverlayViewModel::showProcessing(AppState state)
{
    if (state != AppState::transcribing && state != AppState::formatting)
        return;
    // Set before stopRecording() so that its single changed() already carries the new text.
    m_processingText = AppStates::statusText(state);
    stopRecording();  // emits changed()
}
