#include "app/DictationPipeline.h"

#include "core/MainThread.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/AudioLevels.h"
#include "speech/text/TranscriptJoin.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent>
#include <cmath>
#include <cstdio>

namespace {

constexpr qsizetype kTenthSecond = 1600;
constexpr qsizetype kHalfSecond = 8000;
constexpr qsizetype kWindow = 480000;  // the engine's 30 s

// Decoding the audio after the settled text with that text as the
// recogniser's prompt was measured to make tiny.en repeat whole phrases
// ("That conference is full. That conference is full.") in 3 of 22
// dictations, where the same audio without a prompt came out right. The
// joins mend what the prompt was meant to: the case after a cut
// (transcriptjoin::join). Kept switchable for larger models.
constexpr bool kPromptWithSettledText = false;

bool isSteadySound(const std::vector<float>& samples, qint64 from, qint64 to)
{
    const std::vector<float> part(samples.begin() + from, samples.begin() + to);
    const audiolevels::Loudness level = audiolevels::loudness(part);
    return level.peak < 3.2e-4f || level.peak < 2.0f * level.floor;
}

QString contextFor(const QString& settled)
{
    return kPromptWithSettledText ? transcriptjoin::promptFrom(settled) : QString();
}

}  // namespace

DictationPipeline::DictationPipeline(DictationHooks hooks, DictationSession& session, Timing timing, QObject* parent)
    : QObject(parent),
      m_hooks(std::move(hooks)),
      m_session(session),
      m_timing(timing),
      m_recordingActive(std::make_shared<std::atomic_bool>(false))
{
    if (!m_hooks.log)
        m_hooks.log = [](const QString& line) { console::line(line); };
    m_liveTimer.setInterval(m_timing.liveIntervalMs);
    m_levelTimer.setInterval(m_timing.levelIntervalMs);
    m_tailTimer.setSingleShot(true);
    m_tailPoll.setInterval(std::max(1, m_timing.tailPollMs));
    connect(&m_liveTimer, &QTimer::timeout, this, &DictationPipeline::transcribeCurrentBuffer);
    connect(&m_levelTimer, &QTimer::timeout, this, &DictationPipeline::updateAudioLevel);
    connect(&m_tailTimer, &QTimer::timeout, this, &DictationPipeline::afterTail);
    connect(&m_tailPoll, &QTimer::timeout, this, &DictationPipeline::checkTail);
}

DictationPipeline::~DictationPipeline()
{
    // A worker given hooks that call the main thread (a caller's own) gives
    // the call up rather than wait for us.
    const mainthread::WaitingForWorkers waiting;
    m_liveCancel.cancel();
    m_pipelineCancel.cancel();
    m_earlyCancel.cancel();
    m_liveFuture.waitForFinished();
    m_earlyFuture.waitForFinished();
    m_pipelineFuture.waitForFinished();
    // Older workers (a dictation cancelled with Escape, then a new one) were
    // cancelled when they were overtaken; they end at their next check.
    for (QFuture<void>& worker : m_retiredWorkers)
        worker.waitForFinished();
}

void DictationPipeline::retire(const QFuture<void>& worker)
{
    m_retiredWorkers.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    if (worker.isValid() && !worker.isFinished())
        m_retiredWorkers.append(worker);
}

std::optional<QString> DictationPipeline::languageRule(const QString& preference)
{
    if (preference == QLatin1String("auto"))
        return std::nullopt;
    return preference;
}

std::optional<float> DictationPipeline::audioLevel(const std::vector<float>& samples)
{
    constexpr qsizetype window = 800;
    if (qsizetype(samples.size()) <= window)
        return std::nullopt;
    double sum = 0.0;
    for (size_t i = samples.size() - size_t(window); i < samples.size(); ++i)
        sum += double(samples[i]) * double(samples[i]);
    const float rms = float(std::sqrt(sum / double(window)));
    return std::min(rms * 8.0f, 1.0f);
}

bool DictationPipeline::isOnlyNonSpeechTags(const QString& text)
{
    // One or more bracketed, parenthesised, starred or music-note groups and
    // nothing else (punctuation and spaces around them allowed).
    static const QRegularExpression tags(QStringLiteral(
                                             R"(^[\s.,!?]*(?:(?:\[[^\[\]]*\]|\([^()]*\)|\*[^*]+\*|[\x{266A}\x{266B}\x{266C}]+)[\s.,!?]*)+$)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return tags.match(text).hasMatch();
}

std::optional<FormatTemplate> DictationPipeline::chooseTemplate(const std::optional<QUuid>& selectedId,
                                                                const QList<FormatTemplate>& templates)
{
    if (!selectedId)
        return std::nullopt;
    for (const FormatTemplate& t : templates)
        if (t.id == *selectedId)
            return t;
    return std::nullopt;
}

DictationChoices DictationPipeline::readChoices() const
{
    DictationChoices choices;
    choices.language = languageRule(m_hooks.selectedLanguage ? m_hooks.selectedLanguage() : QStringLiteral("auto"));
    choices.outputLanguage = languageRule(m_hooks.outputLanguage ? m_hooks.outputLanguage() : QStringLiteral("auto"));
    choices.formatTemplate = chooseTemplate(m_hooks.selectedFormatId ? m_hooks.selectedFormatId() : std::nullopt,
                                            m_hooks.templates ? m_hooks.templates() : QList<FormatTemplate>{});
    choices.applyDictionary = !m_hooks.dictionaryEnabled || m_hooks.dictionaryEnabled();
    return choices;
}

// --- recording --------------------------------------------------------------

void DictationPipeline::handleStartRecording()
{
    ++m_generation;
    if (m_hooks.startCapture)
        m_hooks.startCapture();
    m_lastTranscribedSampleCount = 0;
    m_liveStepSamples = qint64(m_timing.liveStepMs) * 16;
    m_lastPassMs = 0;
    m_lastPassSamples = 0;
    m_live.reset();
    // A fresh flag per recording: a live task of an earlier recording keeps
    // seeing its own (false) flag.
    m_recordingActive = std::make_shared<std::atomic_bool>(true);
    m_liveCancel.cancel();
    m_liveRunning = false;
    m_liveTimer.start();
    m_levelTimer.start();
}

void DictationPipeline::transcribeCurrentBuffer()
{
    if (!m_recordingActive->load() || m_liveRunning || !m_hooks.snapshot || !m_hooks.transcribe)
        return;
    const std::vector<float>& copy = recordingSoFar();
    const qsizetype n = qsizetype(copy.size());
    if (!(n >= qint64(m_timing.firstLiveMs) * 16 && m_lastTranscribedSampleCount + m_liveStepSamples <= n))
        return;
    // Only the audio after the settled text, at most one engine window.
    const qint64 from = m_live.committedEnd();
    const qint64 to = std::min<qint64>(n, from + kWindow);
    if (to - from < kHalfSecond / 2)
        return;
    m_lastTranscribedSampleCount = n;
    m_liveRunning = true;
    m_liveCancel = CancellationToken();
    const CancellationToken cancel = m_liveCancel;
    const auto active = m_recordingActive;
    const quint64 generation = m_generation;
    TranscriptionRequest request;
    request.language = languageRule(m_hooks.selectedLanguage ? m_hooks.selectedLanguage() : QStringLiteral("auto"));
    request.prompt = contextFor(m_live.committedText());
    request.segments = true;
    const auto transcribe = m_hooks.transcribe;
    const auto cleanUp = m_hooks.cleanUp;
    retire(m_liveFuture);
    // The worker gets only the audio it decodes.
    m_liveFuture = QtConcurrent::run([this, audio = std::vector<float>(copy.begin() + from, copy.begin() + to), from, to,
                                      cancel, active, generation, request, transcribe] {
        QElapsedTimer took;
        took.start();
        const TranscriptionOutcome outcome = transcribe(audio, request, cancel);
        const bool keep = outcome.text && !cancel.isCancelled() && active->load();
        const qint64 ms = took.elapsed();
        QMetaObject::invokeMethod(
            this,
            [this, keep, outcome, from, to, generation, ms] {
                if (generation != m_generation)
                    return;  // a newer recording owns the bookkeeping now
                m_liveRunning = false;
                // A slower engine (a bigger model, a busy machine) gets fewer,
                // longer passes instead of one after the other on little new
                // audio: it never falls behind the speaker, and passes that
                // cannot keep up are never queued.
                m_liveStepSamples = std::max<qint64>(qint64(m_timing.liveStepMs) * 16, ms * 16 / 2);
                if (keep) {
                    m_lastPassMs = ms;
                    m_lastPassSamples = to - from;
                }
                if (!keep || !m_recordingActive->load())
                    return;
                // m_recording holds at least the audio up to `to` (it only
                // grows within a recording).
                m_live.addPass(from, to, outcome.segments, m_recording);
                QString shown = m_live.displayText();
                if (m_hooks.cleanUp)
                    shown = m_hooks.cleanUp(shown);
                if (!shown.trimmed().isEmpty())
                    m_session.setLiveText(shown);
            },
            Qt::QueuedConnection);
    });
}

void DictationPipeline::updateAudioLevel()
{
    if (!m_hooks.snapshot && !m_hooks.samplesFrom)
        return;
    const std::vector<float> recent = recentSamples();
    if (const auto level = audioLevel(recent))
        m_session.setLevel(*level);
    checkRecordingLimit(m_hooks.sampleCount ? m_hooks.sampleCount() : qint64(recent.size()));
}

const std::vector<float>& DictationPipeline::recordingSoFar()
{
    if (m_recordingGeneration != m_generation) {
        std::vector<float>().swap(m_recording);
        m_recordingGeneration = m_generation;
    }
    if (m_hooks.samplesFrom) {
        const std::vector<float> fresh = m_hooks.samplesFrom(qint64(m_recording.size()));
        m_recording.insert(m_recording.end(), fresh.begin(), fresh.end());
    } else if (m_hooks.snapshot) {
        m_recording = m_hooks.snapshot();
    }
    return m_recording;
}

std::vector<float> DictationPipeline::recentSamples() const
{
    if (m_hooks.samplesFrom && m_hooks.sampleCount)
        return m_hooks.samplesFrom(std::max<qint64>(0, m_hooks.sampleCount() - 801));  // audioLevel: the last 800
    return m_hooks.snapshot ? m_hooks.snapshot() : std::vector<float>();
}

void DictationPipeline::checkRecordingLimit(qint64 recorded)
{
    if (!m_recordingActive->load() || m_limitGeneration == m_generation)
        return;
    if (recorded >= maxRecordingSamples) {
        m_limitGeneration = m_generation;
        m_hooks.log(QStringLiteral("[Wendra] Recording stopped at its limit of 10 minutes; transcribing it"));
        if (m_hooks.endRecording)
            m_hooks.endRecording();
        else
            handleStopRecording();
        return;
    }
    if (recorded >= limitNoticeSamples && m_session.notice().isEmpty())
        m_session.setNotice(limitNotice());
}

void DictationPipeline::stopTimers()
{
    m_recordingActive->store(false);
    std::vector<float>().swap(m_recording);  // no live pass is kept after this
    m_liveTimer.stop();
    m_levelTimer.stop();
    QMetaObject::invokeMethod(this, [this] { m_session.setLevel(0.0f); }, Qt::QueuedConnection);
}

// --- after the release --------------------------------------------------------

void DictationPipeline::handleStopRecording()
{
    stopTimers();
    // A live pass still running is of no use now: the engine stops it within
    // a step and is free for the decode below.
    m_liveCancel.cancel();
    m_liveRunning = false;
    m_pipelineRunning = true;
    m_pipelineCancel = CancellationToken();
    std::vector<float> atRelease = m_hooks.snapshot ? m_hooks.snapshot() : std::vector<float>();
    // What the last live pass heard well is not decoded again.
    if (m_timing.settleLastPass)
        m_live.settleLastPass(atRelease);
    m_committed = {m_live.committedText(), m_live.committedEnd(), m_live.afterCut(), m_live.cutContext()};
    // When the engine can hear the whole recording again in about the time
    // the rest would take anyway, it does: one pass over everything misses
    // fewer words than settled pieces joined (measured on short dictations,
    // docs/SPEED.md). The estimate scales the last live pass's time.
    if (m_lastPassSamples > 0 && !atRelease.empty()
        && m_lastPassMs * qint64(atRelease.size()) / m_lastPassSamples <= m_timing.wholeAgainMs)
        m_committed = {};
    m_tailCaptured = false;
    m_releaseScale = audiolevels::loudness(atRelease);
    startEarlyDecode(std::move(atRelease));
    // Keep listening until the last word has ended, so its last syllable is
    // not cut off, but no longer: when the audio is already quiet the
    // release is the end.
    m_tailTimer.start(m_timing.tailMs);
    if (m_timing.tailQuietMs > 0) {
        m_tailPoll.start();
        checkTail();
    }
}

void DictationPipeline::checkTail()
{
    if (!m_pipelineRunning || m_tailCaptured || !m_hooks.snapshot) {
        m_tailPoll.stop();
        return;
    }
    const std::vector<float>& now = recordingSoFar();
    const qint64 n = qint64(now.size());
    const qint64 quiet = qint64(m_timing.tailQuietMs) * 16;
    if (n < quiet || !audiolevels::isQuiet(now, n - quiet, n, m_releaseScale))
        return;
    m_tailPoll.stop();
    m_tailTimer.stop();
    afterTail();
}

void DictationPipeline::startEarlyDecode(std::vector<float> atRelease)
{
    m_earlyRunning = false;
    m_earlyEnd = 0;
    m_earlyFuture = {};
    if (!m_hooks.snapshot || !m_hooks.transcribe)
        return;
    m_earlyEnd = qint64(atRelease.size());
    m_earlyCancel = CancellationToken();
    const CancellationToken cancel = m_earlyCancel;
    const DictationHooks hooks = m_hooks;
    const CommittedTranscript committed = m_committed;
    const std::optional<QString> language = readChoices().language;
    m_earlyRunning = true;
    m_earlyFuture = QtConcurrent::run([hooks, atRelease = std::move(atRelease), committed, language, cancel] {
        return decodeTail(hooks, atRelease, qint64(atRelease.size()), committed, language, cancel);
    });
    auto* watcher = new QFutureWatcher<TranscriptionOutcome>(this);
    const quint64 generation = m_generation;
    connect(watcher, &QFutureWatcher<TranscriptionOutcome>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation || !m_pipelineRunning || !m_earlyRunning)
            return;
        m_earlyRunning = false;
        if (m_tailCaptured)
            startWorker(m_earlyFuture.result());
    });
    watcher->setFuture(m_earlyFuture);
}

void DictationPipeline::afterTail()
{
    m_tailPoll.stop();
    m_samples = m_hooks.stopCapture ? m_hooks.stopCapture() : std::vector<float>();
    m_tailCaptured = true;
    const qint64 total = qint64(m_samples.size());
    // Did the tail hold anything but the room? Then the decode
    // made at the release misses words: make it again over everything.
    const bool quietTail = m_earlyEnd > 0 && m_earlyEnd <= total
                           && audiolevels::isQuiet(m_samples, m_earlyEnd, total, audiolevels::loudness(m_samples));
    if (!quietTail || m_earlyFuture.isCanceled()) {
        m_earlyCancel.cancel();
        m_earlyRunning = false;
        startWorker(std::nullopt);
        return;
    }
    if (!m_earlyRunning)
        startWorker(m_earlyFuture.isValid() ? std::optional(m_earlyFuture.result()) : std::nullopt);
    // else: the watcher goes on when the early decode ends.
}

void DictationPipeline::startWorker(std::optional<TranscriptionOutcome> decodedTail)
{
    m_liveRunning = false;
    // A decode that failed (or was stopped) is made again.
    if (decodedTail && !decodedTail->text)
        decodedTail.reset();
    const DictationChoices choices = readChoices();
    const std::vector<float> samples = std::exchange(m_samples, {});
    const CommittedTranscript committed = m_committed;
    const CancellationToken cancel = m_pipelineCancel;
    const quint64 generation = m_generation;
    DictationHooks hooks = m_hooks;
    if (hooks.holdForWorker)
        hooks.holdForWorker(hooks, choices);
    retire(m_pipelineFuture);
    m_pipelineFuture = QtConcurrent::run([this, hooks, samples, committed, choices, cancel, generation, decodedTail] {
        auto stateChange = [this, generation, cancel](AppState state) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, state, cancel] {
                    // Escape in the key handler set the state to idle: a
                    // change queued before it must not bring it back.
                    if (generation == m_generation && !cancel.isCancelled())
                        m_session.setPhase(state);
                },
                Qt::QueuedConnection);
        };
        const Outcome outcome = computeFinalText(hooks, samples, committed, choices, cancel, stateChange, decodedTail);
        QMetaObject::invokeMethod(
            this, [this, generation, outcome, cancel] { finishOnMain(generation, outcome, cancel); },
            Qt::QueuedConnection);
    });
}

TranscriptionOutcome DictationPipeline::decodeTail(const DictationHooks& hooks, const std::vector<float>& samples,
                                                   qint64 end, const CommittedTranscript& committed,
                                                   const std::optional<QString>& language,
                                                   const CancellationToken& cancel)
{
    end = std::min<qint64>(end, qint64(samples.size()));
    const qint64 from = std::clamp<qint64>(committed.end, 0, end);
    // Under 0.1 s the engine hears nothing; the settled text is all there is.
    if (end - from < kTenthSecond || !hooks.transcribe)
        return {QString(), {}, {}};
    // Nothing but steady sound (silence, hum, a fan, hiss): speech rises and
    // falls by far more than 6 dB between its loud and quiet moments. The
    // recogniser would only invent words for it.
    if (committed.text.isEmpty() && isSteadySound(samples, from, end))
        return {QString(), {}, {}};
    TranscriptionRequest request;
    request.language = language;
    request.prompt = contextFor(committed.text);
    // computeFinalText cleans the joined text once.
    request.cleaned = !hooks.cleanUp;
    if (from == 0 && end == qint64(samples.size()))
        return hooks.transcribe(samples, request, cancel);
    return hooks.transcribe(std::vector<float>(samples.begin() + from, samples.begin() + end), request, cancel);
}

DictationPipeline::Outcome DictationPipeline::computeFinalText(const DictationHooks& hooks, const std::vector<float>& samples,
                                                               const CommittedTranscript& committed,
                                                               const DictationChoices& choices,
                                                               const CancellationToken& cancel,
                                                               const std::function<void(AppState)>& stateChange,
                                                               const std::optional<TranscriptionOutcome>& decodedTail)
{
    const std::function<void(const QString&)> log = hooks.log ? hooks.log : [](const QString& line) { console::line(line); };
    const TranscriptionOutcome tail = decodedTail
        ? *decodedTail
        : decodeTail(hooks, samples, qint64(samples.size()), committed, choices.language, cancel);
    if (!tail.text) {
        log(QStringLiteral("[Wendra] Pipeline error: ") + tail.errorDescription);
        return {Outcome::Kind::failed, {}, {}};
    }
    const QString raw = LiveTranscript::joinTail(committed.text, committed.afterCut, committed.cutContext, *tail.text);

    const QString cleaned = hooks.cleanUp ? hooks.cleanUp(raw) : raw;
    if (cancel.isCancelled())
        return {Outcome::Kind::cancelled, {}, {}};
    const QString corrected =
        hooks.correct && choices.applyDictionary ? hooks.correct(cleaned, choices.language) : cleaned;
    // Noise or a breath comes back as an annotation such as "[XBOX SOUND]"
    // or "(wind blowing)", or as a lone "(" or "."; pasting it would put
    // noise into the document.
    static const QRegularExpression wordCharacter(QStringLiteral("[\\p{L}\\p{N}]"));
    if (corrected.trimmed().isEmpty() || isOnlyNonSpeechTags(corrected) || !corrected.contains(wordCharacter))
        return {Outcome::Kind::empty, {}, {}};

    QString finalText = corrected;
    QString formatName = choices.formatTemplate ? choices.formatTemplate->name : QStringLiteral("Raw");
    bool formatFailed = false;
    QString notice;
    if (choices.formatTemplate && !choices.formatTemplate->systemPrompt.isEmpty()) {
        stateChange(AppState::formatting);
        const FormattingResult formatted =
            hooks.format ? hooks.format(corrected, *choices.formatTemplate, choices.outputLanguage, cancel)
                         : FormattingResult{std::nullopt, FormattingError::notSetUp()};
        if (cancel.isCancelled())
            return {Outcome::Kind::cancelled, {}, {}};
        if (formatted.ok()) {
            finalText = *formatted.text;
        } else {
            // The dictated text goes in as it is; nothing may claim it was formatted.
            formatFailed = true;
            notice = QStringLiteral("Not formatted: \"%1\" failed, inserting the text as dictated: %2")
                         .arg(formatName, formatted.error.errorDescription());
            log(QStringLiteral("[Wendra] ") + notice);
            formatName = unformattedName(formatName);
        }
        stateChange(AppState::injecting);
    } else {
        stateChange(AppState::injecting);
    }
    return {Outcome::Kind::inserted, finalText, formatName, formatFailed, notice};
}

QString DictationPipeline::unformattedName(const QString& templateName)
{
    return QStringLiteral("Not formatted: %1 failed").arg(templateName);
}

void DictationPipeline::finishOnMain(quint64 generation, const Outcome& outcome, const CancellationToken& cancel)
{
    const bool current = generation == m_generation;
    // The last check, on the main thread right before the paste: Escape
    // pressed at any moment until now keeps the text out of the document
    // and out of the history (it was reported when it came).
    if (cancel.isCancelled())
        return;
    if (outcome.kind == Outcome::Kind::inserted) {
        if (current)
            m_session.showFinalText(outcome.text);
        if (m_hooks.inject)
            m_hooks.inject(outcome.text + QLatin1Char(' '));
        if (m_hooks.addHistory)
            m_hooks.addHistory(outcome.text, outcome.formatName);
    }
    if (current) {
        m_pipelineRunning = false;
        resetToIdle();
    }
    // A dictation overtaken by a newer recording still reports its insertion.
    if (current || outcome.kind == Outcome::Kind::inserted)
        m_session.finish(outcome);
}

void DictationPipeline::resetToIdle()
{
    m_session.setPhase(AppState::idle);
}

// --- Escape -------------------------------------------------------------------

void DictationPipeline::cancelNow()
{
    // The tokens are what every queued result checks before it pastes
    // (finishOnMain) or shows (live passes).
    m_liveCancel.cancel();
    m_earlyCancel.cancel();
    m_pipelineCancel.cancel();
}

void DictationPipeline::handleCancelPipeline()
{
    const bool underway = m_recordingActive->load() || m_pipelineRunning;
    stopTimers();
    m_liveCancel.cancel();
    m_pipelineCancel.cancel();
    m_earlyCancel.cancel();
    m_earlyRunning = false;
    m_tailTimer.stop();
    m_tailPoll.stop();
    m_pipelineRunning = false;
    m_liveRunning = false;
    ++m_generation;  // results still on their way belong to the cancelled dictation
    if (m_hooks.stopCapture)
        m_hooks.stopCapture();
    m_samples.clear();
    // Escape has set the phase to idle already; a caller of its own may not have.
    m_session.setPhase(AppState::idle);
    if (underway)
        m_session.finish({Outcome::Kind::cancelled, {}, {}});
}
