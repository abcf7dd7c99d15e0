#pragma once

#include "app/AppState.h"
#include "app/Cancellation.h"
#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <vector>
#include <functional>
#include <optional>

class RecordingOverlayViewModel;

// Outcome of one transcription call.
struct TranscriptionOutcome {
    std::optional<QString> text;
    QString errorDescription;
};

// What the pipeline talks to. The app wires the shared services in
// (makeDefault*), tests wire fakes. Hooks marked "any thread" are called from
// worker threads; the others only on the main thread.
struct DictationHooks {
    // Capture (main thread).
    std::function<void()> startCapture;
    std::function<std::vector<float>()> stopCapture;
    std::function<std::vector<float>()> snapshot;  // a copy taken under the capture lock
    // Speech (any thread; serialised by the engine).
    std::function<TranscriptionOutcome(const std::vector<float>& samples, const std::optional<QString>& language,
                                       const CancellationToken& cancel)>
        transcribe;
    // Text (any thread).
    std::function<QString(const QString&)> cleanUp;
    std::function<QString(const QString& text, const std::optional<QString>& language)> correct;
    // Formatting (any thread; blocks until the service answers).
    std::function<FormattingResult(const QString& text, const FormatTemplate& formatTemplate,
                                   const std::optional<QString>& outputLanguage, const CancellationToken& cancel)>
        format;
    // Choices (main thread).
    std::function<QString()> selectedLanguage;
    std::function<QString()> outputLanguage;
    std::function<std::optional<QUuid>()> selectedFormatId;
    std::function<QList<FormatTemplate>()> templates;  // built-ins, then custom formats
    // Output (main thread).
    std::function<void(AppState)> setState;
    std::function<void(const QString&)> inject;
    std::function<void(const QString& text, const QString& formatName)> addHistory;
    std::function<void()> hideOverlay;  // takes the overlay panel off the screen
    // Console (any thread); defaults to standard output.
    std::function<void(const QString&)> log;
};

// The choices a dictation is made with, read on the main thread.
struct DictationChoices {
    std::optional<QString> language;        // transcription language, none = detect
    std::optional<QString> outputLanguage;  // formatting language, none = no instruction
    std::optional<FormatTemplate> formatTemplate;
};

// Turns one held spacebar into inserted text: capture with live partial
// transcripts, then after the release transcribe only what the live
// transcript does not cover, clean up, correct, format and paste.
class DictationPipeline : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int liveIntervalMs = 1500;
        int levelIntervalMs = 50;
        int tailMs = 500;
    };

    DictationPipeline(DictationHooks hooks, RecordingOverlayViewModel* overlay, Timing timing, QObject* parent = nullptr);
    DictationPipeline(DictationHooks hooks, RecordingOverlayViewModel* overlay, QObject* parent = nullptr)
        : DictationPipeline(std::move(hooks), overlay, Timing{}, parent)
    {
    }
    ~DictationPipeline() override;

    // Notification handlers (main thread).
    void handleStartRecording();
    void handleStopRecording();
    void handleCancelPipeline();

    // Timer bodies, public so tests can drive them.
    void transcribeCurrentBuffer();
    void updateAudioLevel();

    // "auto" means none; anything else is passed on unchanged.
    static std::optional<QString> languageRule(const QString& preference);
    // RMS of the last 800 samples × 8, capped at 1; none for 800 samples or fewer.
    static std::optional<float> audioLevel(const std::vector<float>& samples);
    // The first template whose id matches, or none.
    static std::optional<FormatTemplate> chooseTemplate(const std::optional<QUuid>& selectedId,
                                                        const QList<FormatTemplate>& templates);
    DictationChoices readChoices() const;
    // A transcript that is only non-speech annotations ("[MUSIC]", "(coughs)").
    static bool isOnlyNonSpeechTags(const QString& text);

    struct Outcome {
        enum class Kind { inserted, empty, failed, cancelled } kind = Kind::empty;
        QString text;        // what is inserted (without the added space)
        QString formatName;  // history format name
    };
    // Steps from the captured samples to the final text: choosing the raw
    // transcript (reusing the live one), clean-up, dictionary, template and
    // formatting. Runs on the calling thread; `onFormatting` / `onInjecting`
    // are called at the state changes. Used by the app (on a worker) and by
    // wendra-cli dictate.
    static Outcome computeFinalText(const DictationHooks& hooks, const std::vector<float>& samples,
                                    const QString& lastLiveTranscription, qsizetype lastLiveSampleCount,
                                    const DictationChoices& choices, const CancellationToken& cancel,
                                    const std::function<void(AppState)>& stateChange);

    // Live bookkeeping (main thread), for tests and the overlay.
    QString lastLiveTranscription() const { return m_lastLiveTranscription; }
    qsizetype lastLiveSampleCount() const { return m_lastLiveSampleCount; }
    bool isBusy() const { return m_pipelineRunning || m_liveRunning; }

signals:
    // Emitted on the main thread when a dictation has ended (inserted, empty,
    // failed or cancelled).
    void finished(const DictationPipeline::Outcome& outcome);

private:
    void stopTimers();
    void afterTail();
    void startWorker();
    void finishOnMain(quint64 generation, const Outcome& outcome);
    void resetToIdle();

    DictationHooks m_hooks;
    QPointer<RecordingOverlayViewModel> m_overlay;
    Timing m_timing;

    QTimer m_liveTimer;
    QTimer m_levelTimer;
    QTimer m_tailTimer;

    qsizetype m_lastTranscribedSampleCount = 0;
    QString m_lastLiveTranscription;
    qsizetype m_lastLiveSampleCount = 0;
    std::shared_ptr<std::atomic_bool> m_recordingActive;
    bool m_liveRunning = false;
    CancellationToken m_liveCancel;
    QFuture<void> m_liveFuture;
    QFuture<void> m_pipelineFuture;

    bool m_pipelineRunning = false;
    CancellationToken m_pipelineCancel;
    std::vector<float> m_samples;
    // Each dictation has a generation; results of an older one (cancelled,
    // then overtaken by a new recording) never touch the state.
    quint64 m_generation = 0;
};

Q_DECLARE_METATYPE(DictationPipeline::Outcome)
