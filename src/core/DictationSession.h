#pragma once

#include "core/AppState.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>

// How a dictation ended.
struct DictationOutcome {
    enum class Kind { inserted, empty, failed, cancelled } kind = Kind::empty;
    QString text;        // what is inserted (without the added space)
    QString formatName;  // history format name; says so when formatting failed
    bool formatFailed = false;  // a template was chosen but the text is inserted as dictated
    QString notice;  // what the user is told on screen (the console line's words), if anything
};

// The dictation under way: the one place its state lives. Its phase (the
// key monitor moves it from idle up to the release, the pipeline from there
// back to idle), how long it has been recording, the microphone's level,
// the text heard so far, the final text and how it ended. The overlay, the
// tray and the control path follow its signals; nothing else drives them.
// Main thread only.
class DictationSession : public QObject {
    Q_OBJECT
public:
    explicit DictationSession(QObject* parent = nullptr);
    static DictationSession& shared();

    AppState phase() const { return m_phase; }
    // Entering `recording` starts the clock and clears what the last
    // dictation left (level, texts, notice); leaving it stops the clock.
    void setPhase(AppState phase);

    // Milliseconds recorded: since the recording started, up to its end.
    qint64 recordedMs() const;

    float level() const { return m_level; }
    void setLevel(float level);
    // The text the live passes heard so far.
    QString liveText() const { return m_liveText; }
    void setLiveText(const QString& text);
    // A notice about the recording ("Recording stops at 10:00").
    QString notice() const { return m_notice; }
    void setNotice(const QString& notice);
    // The text that is pasted, shown in place of the live text.
    QString finalText() const { return m_finalText; }
    void showFinalText(const QString& text);
    // The dictation has ended.
    void finish(const DictationOutcome& outcome);

signals:
    void phaseChanged(AppState phase);
    void levelChanged(float level);
    void liveTextChanged(const QString& text);
    void noticeChanged(const QString& notice);
    void finalTextShown(const QString& text);
    void finished(const DictationOutcome& outcome);

private:
    AppState m_phase = AppState::idle;
    QElapsedTimer m_clock;
    qint64 m_recordedMs = 0;  // of the last recording, once it has ended
    float m_level = 0.0f;
    QString m_liveText;
    QString m_notice;
    QString m_finalText;
};

Q_DECLARE_METATYPE(DictationOutcome)
