/*
 * Keeps the current dictation's state on the main thread and emits a signal for each real change.
 * setPhase also starts, freezes and resets the recording clock. The other setters ignore a value
 * equal to the current one, while showFinalText and finish always emit.
 */
#include "core/DictationSession.h"

#include "core/Shared.h"

#include <QThread>

DictationSession::DictationSession(QObject* parent) : QObject(parent)
{
    // Registered so both types can travel through queued signal connections.
    qRegisterMetaType<AppState>();
    qRegisterMetaType<DictationOutcome>();
}

DictationSession& DictationSession::shared()
{
    return sharedInstance<DictationSession>();
}

void DictationSession::setPhase(AppState phase)
{
    // The clock and the signal emissions assume the session's own thread.
    Q_ASSERT(QThread::currentThread() == thread());
    if (phase == m_phase)
        return;
    const bool wasRecording = m_phase == AppState::recording;
    m_phase = phase;
    if (phase == AppState::recording) {
        m_clock.start();
        m_recordedMs = 0;
        m_level = 0.0f;
        m_liveText.clear();
        m_notice.clear();
        m_finalText.clear();
    } else if (wasRecording) {
        // Freezes the duration on leaving recording: going to transcribing after 4.2 s stores 4200
        // and invalidates the clock, so recordedMs keeps returning 4200.
        m_recordedMs = m_clock.elapsed();
        m_clock.invalidate();
    }
    emit phaseChanged(phase);
}

qint64 DictationSession::recordedMs() const
{
    // A valid clock means a recording is under way, so the live elapsed time is returned.
    return m_clock.isValid() ? m_clock.elapsed() : m_recordedMs;
}

void DictationSession::setLevel(float level)
{
    if (level == m_level)
        return;
    m_level = level;
    emit levelChanged(level);
}

void DictationSession::setLiveText(const QString& text)
{
    if (text == m_liveText)
        return;
    m_liveText = text;
    emit liveTextChanged(text);
}

void DictationSession::setNotice(const QString& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged(notice);
}

void DictationSession::showFinalText(const QString& text)
{
    m_finalText = text;
    emit finalTextShown(text);
}

void DictationSession::finish(const DictationOutcome& outcome)
{
    emit finished(outcome);
}
