#pragma once

#include "core/AppState.h"
#include "core/DictationSession.h"
#include "core/Cancellation.h"
#include "speech/engine/LiveTranscript.h"
#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"
#include "speech/engine/AudioLevels.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <vector>
#include <functional>
#include <optional>

// What one transcription call is asked for.
struct TranscriptionRequest {
    std::optional<QString> language;  // none: the engine detects it
    QString prompt;                   // the text before this audio, as decoding context
    // Live pass: one engine pass (at most 30 s) answering its words with
    // their times. Otherwise the whole audio's text.
    bool segments = false;
    // The whole audio's text with its spacing repaired. The pipeline asks
    // for it raw when it cleans the text it joins the answer into (once).
    bool cleaned = true;
    // Fit the encoder's window to the audio instead of always 30 s: several
    // times faster on short audio, same text on the dictations measured
    // (bench/run_latency.sh). Dictation always asks for it.
    bool fitWindow = true;
};

// Outcome of one transcription call.
struct TranscriptionOutcome {
    std::optional<QString> text;  // none: failed
    QString errorDescription;
    QList<SpeechSegment> segments;  // live passes only
};

// The choices a dictation is made with, read on the main thread.
struct DictationChoices {
    std::optional<QString> language;        // transcription language, none = detect
    std::optional<QString> outputLanguage;  // formatting language, none = no instruction
    std::optional<FormatTemplate> formatTemplate;
    bool applyDictionary = true;            // the dictionary's Enabled switch
};

// What the pipeline talks to. The app wires the shared services in
// (makeDefault*), tests wire fakes. Hooks marked "any thread" are called from
// worker threads; the others only on the main thread.
struct DictationHooks {
    // Capture (main thread).
    std::function<void()> startCapture;
    std::function<std::vector<float>()> stopCapture;
    std::function<std::vector<float>()> snapshot;  // a copy taken under the capture lock
    // Bounded reads, where the capture has them (main thread): a copy of
    // the samples from index `from` on, and how many there are. Live passes
    // and the level meter then copy only what each step needs; without
    // them they take whole snapshots.
    std::function<std::vector<float>(qint64 from)> samplesFrom;
    std::function<qint64()> sampleCount;
    // Ends the recording as the key's release does (the key monitor's state
    // and stop notification), when a recording reaches its length limit.
    // Unset: the pipeline ends it itself.
    std::function<void()> endRecording;
    // Speech (any thread; serialised by the engine).
    std::function<TranscriptionOutcome(const std::vector<float>& samples, const TranscriptionRequest& request,
                                       const CancellationToken& cancel)>
        transcribe;
    // Text (any thread).
    std::function<QString(const QString&)> cleanUp;
    std::function<QString(const QString& text, const std::optional<QString>& language)> correct;
    // Formatting (any thread; blocks until the service answers).
    std::function<FormattingResult(const QString& text, const FormatTemplate& formatTemplate,
                                   const std::optional<QString>& outputLanguage, const CancellationToken& cancel)>
        format;
    // Main thread, as a dictation's worker starts: replaces `correct` and
    // `format` of the worker's copy by ones held to what they need as it is
    // now (the dictionary's entries, the formatting provider the settings
    // choose), so the worker never waits for the main thread. Unset: the
    // worker uses them as they are.
    std::function<void(DictationHooks& worker, const DictationChoices& choices)> holdForWorker;
    // Choices (main thread).
    std::function<QString()> selectedLanguage;
    std::function<QString()> outputLanguage;
    std::function<std::optional<QUuid>()> selectedFormatId;
    std::function<QList<FormatTemplate>()> templates;  // built-ins, then custom formats
    std::function<bool()> dictionaryEnabled;           // unset: on
    // Output (main thread).
    std::function<void(const QString&)> inject;
    std::function<void(const QString& text, const QString& formatName)> addHistory;
    // Console (any thread); defaults to standard output.
    std::function<void(const QString&)> log;
};

// What the live passes had settled when the key was released.
struct CommittedTranscript {
    QString text;      // raw recogniser text, empty when nothing was settled
    qint64 end = 0;    // the samples it covers: [0, end)
    QStringList afterCut;  // the words after the cut as the pass that placed it heard them
    QStringList cutContext;  // the same, kept while later passes from the cut settled nothing
};

// Turns one held spacebar into inserted text: capture with live passes that
// settle the transcript as the user speaks (LiveTranscript), then after the
// release decode only the audio after the settled text, with that text as
// context, clean up, correct, format and paste.
//
// At the release a live pass still running is cancelled (the engine stops
// within milliseconds) and the unsettled audio up to the release is decoded
// at once, while the microphone records its last half second. When that half
// second holds nothing but the room, this decode is the final one; when it
// holds speech, it is cancelled and the audio up to the end decoded instead.
class DictationPipeline : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // Live passes run at the pace the engine allows: checked this often,
        // one starts when none is running and enough new audio came in
        // (liveStepMs, or half the last pass's time when the engine is slower).
        int liveIntervalMs = 100;
        int firstLiveMs = 500;     // the first pass once this much is recorded
        int liveStepMs = 300;      // new audio needed before the next pass
        int levelIntervalMs = 50;
        // After the release the microphone records until the last word has
        // ended: until tailQuietMs of quiet follow the last voiced frame, at
        // most tailMs. tailQuietMs 0: always the whole tailMs.
        int tailMs = 500;
        int tailQuietMs = 150;
        int tailPollMs = 25;
        bool settleLastPass = true;  // at the release, keep what the last live pass heard well
        // At the release the whole recording is decoded again instead when
        // the last live pass's speed says it takes at most this long.
        int wholeAgainMs = 250;
    };

    // What the dictation shows and how it ends goes to `session` (its phase
    // after the release, level, live and final text, notice, outcome).
    DictationPipeline(DictationHooks hooks, DictationSession& session, Timing timing, QObject* parent = nullptr);
    DictationPipeline(DictationHooks hooks, DictationSession& session, QObject* parent = nullptr)
        : DictationPipeline(std::move(hooks), session, Timing{}, parent)
    {
    }
    ~DictationPipeline() override;

    // Notification handlers (main thread).
    void handleStartRecording();
    void handleStopRecording();
    void handleCancelPipeline();
    // Escape's first step, called by the key handler itself (main thread):
    // every result of the dictation under way that is still on its way
    // (queued behind the key on a busy main thread) is given up, so nothing
    // pastes after Escape. handleCancelPipeline() does the rest.
    void cancelNow();

    // Timer bodies, public so tests can drive them.
    void transcribeCurrentBuffer();
    void updateAudioLevel();

    // A recording stops at 10 minutes, whatever happens to the key (a lost
    // release, a toggle never toggled back): memory stays bounded. From
    // 9:30 the session carries a notice saying so; at 10:00 it is transcribed as on release.
    static constexpr qint64 maxRecordingSamples = 10 * 60 * 16000;
    static constexpr qint64 limitNoticeSamples = (9 * 60 + 30) * 16000;
    static QString limitNotice() { return QStringLiteral("Recording stops at 10:00"); }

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

    using Outcome = DictationOutcome;
    // The history's format name of a dictation whose formatting failed.
    static QString unformattedName(const QString& templateName);
    // Steps from the captured samples to the final text: choosing the raw
    // transcript (reusing the live one), clean-up, dictionary, template and
    // formatting. Runs on the calling thread; `onFormatting` / `onInjecting`
    // are called at the state changes. Used by the app (on a worker) and by
    // wendra-cli dictate.
    // `decodedTail`, when given, is the transcription of the audio after the
    // committed text (already made); otherwise it is decoded here.
    static Outcome computeFinalText(const DictationHooks& hooks, const std::vector<float>& samples,
                                    const CommittedTranscript& committed, const DictationChoices& choices,
                                    const CancellationToken& cancel, const std::function<void(AppState)>& stateChange,
                                    const std::optional<TranscriptionOutcome>& decodedTail = std::nullopt);
    // Decodes samples [committed.end, end) with the committed text as context;
    // an empty text when less than 0.1 s is left.
    static TranscriptionOutcome decodeTail(const DictationHooks& hooks, const std::vector<float>& samples, qint64 end,
                                           const CommittedTranscript& committed,
                                           const std::optional<QString>& language, const CancellationToken& cancel);

    // Live bookkeeping (main thread), for tests.
    const LiveTranscript& live() const { return m_live; }
    bool isBusy() const { return m_pipelineRunning || m_liveRunning; }

private:
    void stopTimers();
    void checkTail();
    void afterTail();
    void startWorker(std::optional<TranscriptionOutcome> decodedTail);
    void startEarlyDecode(std::vector<float> atRelease);
    void finishOnMain(quint64 generation, const Outcome& outcome, const CancellationToken& cancel);
    void resetToIdle();
    // Keeps a worker that is still running while a newer one takes its
    // place (a cancelled dictation, a live pass of an earlier recording):
    // the destructor waits for it too, since it calls back into this object.
    void retire(const QFuture<void>& worker);
    // The recording so far (main thread), brought up to date by copying
    // only the samples that came in since the last call.
    const std::vector<float>& recordingSoFar();
    // The last samples, enough for the level meter.
    std::vector<float> recentSamples() const;
    void checkRecordingLimit(qint64 recorded);

    DictationHooks m_hooks;
    DictationSession& m_session;
    Timing m_timing;

    QTimer m_liveTimer;
    QTimer m_levelTimer;
    QTimer m_tailTimer;
    QTimer m_tailPoll;
    audiolevels::Loudness m_releaseScale;  // the recording's room and voice at the release
    qint64 m_liveStepSamples = 0;          // new audio the next live pass waits for
    qint64 m_lastPassMs = 0;               // the last finished live pass: its time
    qint64 m_lastPassSamples = 0;          // and the audio it decoded

    qsizetype m_lastTranscribedSampleCount = 0;
    LiveTranscript m_live;
    std::shared_ptr<std::atomic_bool> m_recordingActive;
    bool m_liveRunning = false;
    CancellationToken m_liveCancel;
    QFuture<void> m_liveFuture;
    QFuture<void> m_pipelineFuture;
    QList<QFuture<void>> m_retiredWorkers;
    std::vector<float> m_recording;     // the live passes' copy of the recording
    quint64 m_recordingGeneration = 0;  // the dictation m_recording belongs to
    quint64 m_limitGeneration = 0;      // the dictation ended at its length limit

    bool m_pipelineRunning = false;
    CancellationToken m_pipelineCancel;
    std::vector<float> m_samples;
    CommittedTranscript m_committed;     // frozen at the release
    // The decode started at the release (samples up to the release).
    qint64 m_earlyEnd = 0;
    CancellationToken m_earlyCancel;
    QFuture<TranscriptionOutcome> m_earlyFuture;
    bool m_earlyRunning = false;
    bool m_tailCaptured = false;
    // Each dictation has a generation; results of an older one (cancelled,
    // then overtaken by a new recording) never touch the state.
    quint64 m_generation = 0;
};

