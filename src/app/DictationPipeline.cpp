#include "app/DictationPipeline.h"

#include "ui/models/RecordingOverlayViewModel.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent>
#include <cmath>
#include <cstdio>

namespace {

void defaultLog(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

constexpr qsizetype kHalfSecond = 8000;
constexpr qsizetype kOneSecond = 16000;

}  // namespace

DictationPipeline::DictationPipeline(DictationHooks hooks, RecordingOverlayViewModel* overlay, Timing timing, QObject* parent)
    : QObject(parent),
      m_hooks(std::move(hooks)),
      m_overlay(overlay),
      m_timing(timing),
      m_recordingActive(std::make_shared<std::atomic_bool>(false))
{
    qRegisterMetaType<DictationPipeline::Outcome>();
    if (!m_hooks.log)
        m_hooks.log = defaultLog;
    m_liveTimer.setInterval(m_timing.liveIntervalMs);
    m_levelTimer.setInterval(m_timing.levelIntervalMs);
    m_tailTimer.setSingleShot(true);
    connect(&m_liveTimer, &QTimer::timeout, this, &DictationPipeline::transcribeCurrentBuffer);
    connect(&m_levelTimer, &QTimer::timeout, this, &DictationPipeline::updateAudioLevel);
    connect(&m_tailTimer, &QTimer::timeout, this, &DictationPipeline::afterTail);
}

DictationPipeline::~DictationPipeline()
{
    m_liveCancel.cancel();
    m_pipelineCancel.cancel();
    m_liveFuture.waitForFinished();
    m_pipelineFuture.waitForFinished();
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
    return choices;
}

// --- recording --------------------------------------------------------------

void DictationPipeline::handleStartRecording()
{
    ++m_generation;
    if (m_hooks.startCapture)
        m_hooks.startCapture();
    m_lastTranscribedSampleCount = 0;
    m_lastLiveTranscription.clear();
    m_lastLiveSampleCount = 0;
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
    const std::vector<float> copy = m_hooks.snapshot();
    const qsizetype n = qsizetype(copy.size());
    if (!(n > kOneSecond && m_lastTranscribedSampleCount + kHalfSecond < n))
        return;
    m_lastTranscribedSampleCount = n;
    m_liveRunning = true;
    m_liveCancel = CancellationToken();
    const CancellationToken cancel = m_liveCancel;
    const auto active = m_recordingActive;
    const quint64 generation = m_generation;
    const std::optional<QString> language =
        languageRule(m_hooks.selectedLanguage ? m_hooks.selectedLanguage() : QStringLiteral("auto"));
    const auto transcribe = m_hooks.transcribe;
    m_liveFuture = QtConcurrent::run([this, copy, n, cancel, active, generation, language, transcribe] {
        const TranscriptionOutcome outcome = transcribe(copy, language, cancel);
        const bool keep = outcome.text && !outcome.text->trimmed().isEmpty() && !cancel.isCancelled() && active->load();
        const QString text = outcome.text.value_or(QString());
        QMetaObject::invokeMethod(
            this,
            [this, keep, text, n, generation] {
                if (generation != m_generation)
                    return;  // a newer recording owns the bookkeeping now
                m_liveRunning = false;
                if (!keep)
                    return;
                if (m_overlay)
                    m_overlay->setLiveText(text);
                m_lastLiveTranscription = text;
                m_lastLiveSampleCount = n;
            },
            Qt::QueuedConnection);
    });
}

void DictationPipeline::updateAudioLevel()
{
    if (!m_hooks.snapshot)
        return;
    if (const auto level = audioLevel(m_hooks.snapshot()); level && m_overlay)
        m_overlay->setAudioLevel(*level);
}

void DictationPipeline::stopTimers()
{
    m_recordingActive->store(false);
    m_liveTimer.stop();
    m_levelTimer.stop();
    QMetaObject::invokeMethod(
        this, [this] { if (m_overlay) m_overlay->setAudioLevel(0.0f); }, Qt::QueuedConnection);
}

// --- after the release --------------------------------------------------------

void DictationPipeline::handleStopRecording()
{
    stopTimers();
    m_liveCancel.cancel();
    m_pipelineRunning = true;
    m_pipelineCancel = CancellationToken();
    // Keep listening a little so the last syllable is not cut off.
    m_tailTimer.start(m_timing.tailMs);
}

void DictationPipeline::afterTail()
{
    m_samples = m_hooks.stopCapture ? m_hooks.stopCapture() : std::vector<float>();
    if (m_liveFuture.isRunning()) {
        // The live task's own result hop is queued before the watcher's
        // finished signal, so the bookkeeping is final when we go on.
        auto* watcher = new QFutureWatcher<void>(this);
        const quint64 generation = m_generation;
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            if (generation == m_generation && m_pipelineRunning)
                startWorker();
        });
        watcher->setFuture(m_liveFuture);
        return;
    }
    startWorker();
}

void DictationPipeline::startWorker()
{
    m_liveRunning = false;
    const DictationChoices choices = readChoices();
    const std::vector<float> samples = std::exchange(m_samples, {});
    const QString lastLive = m_lastLiveTranscription;
    const qsizetype lastLiveCount = m_lastLiveSampleCount;
    const CancellationToken cancel = m_pipelineCancel;
    const quint64 generation = m_generation;
    const DictationHooks hooks = m_hooks;
    m_pipelineFuture = QtConcurrent::run([this, hooks, samples, lastLive, lastLiveCount, choices, cancel, generation] {
        auto stateChange = [this, generation](AppState state) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, state] {
                    if (generation == m_generation && m_hooks.setState)
                        m_hooks.setState(state);
                },
                Qt::QueuedConnection);
        };
        const Outcome outcome = computeFinalText(hooks, samples, lastLive, lastLiveCount, choices, cancel, stateChange);
        QMetaObject::invokeMethod(
            this, [this, generation, outcome] { finishOnMain(generation, outcome); }, Qt::QueuedConnection);
    });
}

DictationPipeline::Outcome DictationPipeline::computeFinalText(const DictationHooks& hooks, const std::vector<float>& samples,
                                                               const QString& lastLive, qsizetype lastLiveCount,
                                                               const DictationChoices& choices,
                                                               const CancellationToken& cancel,
                                                               const std::function<void(AppState)>& stateChange)
{
    const auto log = hooks.log ? hooks.log : defaultLog;
    const qsizetype n = qsizetype(samples.size());
    auto transcribe = [&](const std::vector<float>& audio) -> std::optional<QString> {
        const TranscriptionOutcome t = hooks.transcribe(audio, choices.language, cancel);
        if (!t.text)
            log(QStringLiteral("[Wendra] Pipeline error: ") + t.errorDescription);
        return t.text;
    };

    QString raw;
    if (!lastLive.isEmpty() && lastLiveCount >= n - kHalfSecond) {
        raw = lastLive;  // the live transcript covers all but the last half second
    } else if (!lastLive.isEmpty()) {
        const auto tail = transcribe(std::vector<float>(samples.begin() + std::min<qsizetype>(lastLiveCount, n), samples.end()));
        if (!tail)
            return {Outcome::Kind::failed, {}, {}};
        raw = tail->trimmed().isEmpty() ? lastLive : lastLive + QLatin1Char(' ') + *tail;
    } else {
        const auto all = transcribe(samples);
        if (!all)
            return {Outcome::Kind::failed, {}, {}};
        raw = *all;
    }

    const QString cleaned = hooks.cleanUp ? hooks.cleanUp(raw) : raw;
    if (cancel.isCancelled())
        return {Outcome::Kind::cancelled, {}, {}};
    const QString corrected = hooks.correct ? hooks.correct(cleaned, choices.language) : cleaned;
    // Noise or a breath comes back as an annotation such as "[XBOX SOUND]"
    // or "(wind blowing)"; pasting it would put noise into the document.
    if (corrected.trimmed().isEmpty() || isOnlyNonSpeechTags(corrected))
        return {Outcome::Kind::empty, {}, {}};

    QString finalText = corrected;
    const QString formatName = choices.formatTemplate ? choices.formatTemplate->name : QStringLiteral("Raw");
    if (choices.formatTemplate && !choices.formatTemplate->systemPrompt.isEmpty()) {
        stateChange(AppState::formatting);
        const FormattingResult formatted =
            hooks.format ? hooks.format(corrected, *choices.formatTemplate, choices.outputLanguage, cancel)
                         : FormattingResult{std::nullopt, {FormattingError::Kind::notConfigured, QStringLiteral("No formatting service.")}};
        if (formatted.ok()) {
            finalText = *formatted.text;
        } else {
            log(QStringLiteral("[Wendra] LLM format failed, using raw: ") + formatted.error.errorDescription());
        }
        if (cancel.isCancelled())
            return {Outcome::Kind::cancelled, {}, {}};
        stateChange(AppState::injecting);
    } else {
        stateChange(AppState::injecting);
    }
    return {Outcome::Kind::inserted, finalText, formatName};
}

void DictationPipeline::finishOnMain(quint64 generation, const Outcome& outcome)
{
    const bool current = generation == m_generation;
    if (outcome.kind == Outcome::Kind::inserted) {
        // Past the last check a cancellation no longer stops the insertion.
        if (current && m_overlay) {
            m_overlay->setLiveText(outcome.text);
            m_overlay->setIsFinalized(true);
        }
        if (m_hooks.inject)
            m_hooks.inject(outcome.text + QLatin1Char(' '));
        if (m_hooks.addHistory)
            m_hooks.addHistory(outcome.text, outcome.formatName);
    }
    if (current) {
        m_pipelineRunning = false;
        resetToIdle();
    }
    // A cancelled dictation was reported when Escape came; only an insertion
    // that had passed its last check is reported again.
    if (current || outcome.kind == Outcome::Kind::inserted)
        emit finished(outcome);
}

void DictationPipeline::resetToIdle()
{
    if (m_hooks.setState)
        m_hooks.setState(AppState::idle);
    if (m_overlay) {
        m_overlay->stopRecording();
        m_overlay->setIsDownloading(false);
    }
    if (m_hooks.hideOverlay)
        m_hooks.hideOverlay();
}

// --- Escape -------------------------------------------------------------------

void DictationPipeline::handleCancelPipeline()
{
    const bool underway = m_recordingActive->load() || m_pipelineRunning;
    stopTimers();
    m_liveCancel.cancel();
    m_pipelineCancel.cancel();
    m_tailTimer.stop();
    m_pipelineRunning = false;
    m_liveRunning = false;
    ++m_generation;  // results still on their way belong to the cancelled dictation
    if (m_hooks.stopCapture)
        m_hooks.stopCapture();
    m_samples.clear();
    if (m_overlay) {
        m_overlay->stopRecording();
        m_overlay->setIsDownloading(false);
    }
    if (m_hooks.hideOverlay)
        m_hooks.hideOverlay();
    if (underway)
        emit finished({Outcome::Kind::cancelled, {}, {}});
}
