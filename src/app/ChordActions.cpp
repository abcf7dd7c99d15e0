/*
 * Turns a chord notification into what the chord popup shows. The handler waits a short delay,
 * reads the copied text, shows the popup and starts a request. processChordAction runs on a pool
 * thread, and its outcome is posted back to the main thread. Each start bumps a serial and swaps
 * in a fresh cancellation token, so only the newest request emits its outcome; dismiss bumps the
 * serial too. Worker futures are kept so the destructor can cancel them and wait for them.
 */
#include "app/ChordActions.h"

#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "settings/Languages.h"

#include <QDateTime>
#include <QTimer>
#include <QtConcurrent>

ChordActionRunner::ChordActionRunner(ChordHooks hooks, int copyDelayMs, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_copyDelayMs(copyDelayMs)
{
    // Registering both types lets them be passed as arguments through queued signal connections
    // across threads.
    qRegisterMetaType<ChordOutcome>();
    qRegisterMetaType<TranslationLanguages>();
}

void ChordActionRunner::dismiss()
{
    // Nothing is shown any more: the request stops, its late outcome is dropped.
    m_current.cancel();
    // Bumping the serial makes a running worker's queued outcome fail its serial check, so nothing
    // is emitted after dismissal. Resetting m_shown turns retranslate into a no-op.
    ++m_serial;
    m_text.clear();
    m_shown.reset();
}

ChordActionRunner::~ChordActionRunner()
{
    // A worker may be waiting for a main-thread call (the formatting
    // address, the dictionary): it gives it up rather than wait for us.
    const mainthread::WaitingForWorkers waiting;
    // Cancelling before waiting lets workers that check the token end sooner. Waiting on every
    // kept future means no worker is still using this object while it is torn down.
    m_current.cancel();
    for (QFuture<void>& f : m_running)
        f.waitForFinished();
}

void ChordActionRunner::handleChordAction(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(Notifications::actionKey);
    // A missing key gives an invalid QVariant; a value of another type is ignored rather than
    // converted.
    if (!value.isValid() || value.metaType() != QMetaType::fromType<ChordAction>())
        return;
    const ChordAction action = value.value<ChordAction>();
    // Let the focused application finish the copy that Ctrl+C started.
    QTimer::singleShot(m_copyDelayMs, this, [this, action] { run(action); });
}

void ChordActionRunner::run(ChordAction action)
{
    const std::optional<QString> text = m_hooks.clipboardText ? m_hooks.clipboardText() : std::nullopt;
    // With no clipboard hook, or an empty or absent text, the popup is never shown and no request
    // starts.
    if (!text || text->isEmpty())
        return;
    const QPoint pointer = m_hooks.pointerPosition ? m_hooks.pointerPosition() : QPoint();
    if (m_hooks.showPopup)
        m_hooks.showPopup(pointer, ChordActions::displayName(action));
    // Kept so retranslate can send the same text again with other languages.
    m_text = *text;
    m_shown = action;
    TranslationLanguages translation;
    if (action == ChordAction::translate) {
        // The output language of the settings is the first target; "Auto-detect"
        // names none, so the user picks one in the popup.
        const QString output = m_hooks.outputLanguage ? m_hooks.outputLanguage() : QString();
        // An empty target makes start show chooseTargetLanguage without sending anything.
        translation.target = output == languages::autoDetect ? QString() : output;
        emit languagesChosen(translation);
    }
    start(action, translation);
}

void ChordActionRunner::retranslate(const TranslationLanguages& translation)
{
    // Only a translation that is still shown can be redone; after dismiss both checks fail.
    if (m_shown != ChordAction::translate || m_text.isEmpty())
        return;
    start(ChordAction::translate, translation);
}

void ChordActionRunner::start(ChordAction action, const TranslationLanguages& translation)
{
    // A worker captures this value. For example, start A gets 1 and start B gets 2; A's outcome
    // then arrives with 1 ≠ 2 and is dropped.
    const quint64 serial = ++m_serial;
    // Only the newest start is shown: an older request still running stops.
    m_current.cancel();
    // The previous token was just cancelled, so the new request needs its own uncancelled one.
    m_current = CancellationToken();
    if (action == ChordAction::translate && translation.target.isEmpty()) {
        // No processing signal and no worker. The bumped serial still drops the outcome of any
        // older request.
        emit outcomeShown({std::nullopt, chooseTargetLanguage, false});
        return;
    }
    emit processing();
    // The worker gets its own copy, which holdForWorker may rewrite without touching m_hooks.
    ChordHooks hooks = m_hooks;
    // The dictionary switch is read here, on the main thread.
    const bool dictionaryOn = !m_hooks.dictionaryEnabled || m_hooks.dictionaryEnabled();
    // The switch becomes a constant, so the worker never calls back into main-thread state.
    hooks.dictionaryEnabled = [dictionaryOn] { return dictionaryOn; };
    if (m_hooks.holdForWorker)
        m_hooks.holdForWorker(hooks, action);
    const CancellationToken cancel = m_current;
    // Finished futures are pruned so the list only holds workers the destructor may have to wait
    // for.
    m_running.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    // The text is copied into the lambda, so a later run changing m_text does not affect this
    // worker.
    m_running.append(QtConcurrent::run([this, action, text = m_text, translation, hooks, cancel, serial] {
        const ChordOutcome outcome = processChordAction(action, text, translation, hooks, cancel);
        QMetaObject::invokeMethod(
            this,
            [this, action, outcome, serial] {
                // Only the newest start shows its outcome.
                if (serial != m_serial)
                    return;
                emit outcomeShown(outcome);
                emit resultReady(action, outcome);
            },
            Qt::QueuedConnection);
    }));
}

QString ChordActionRunner::promptFor(ChordAction action, const TranslationLanguages& translation)
{
    switch (action) {
    case ChordAction::translate: {
        const QString to = languages::name(translation.target);
        // With no source or "auto" the prompt names only the target, e.g. "Translate to " plus the
        // target's name plus ": {{transcript}}".
        if (translation.source.isEmpty() || translation.source == languages::autoDetect)
            return QStringLiteral("Translate to ") + to + QStringLiteral(": {{transcript}}");
        return QStringLiteral("Translate from ") + languages::name(translation.source) + QStringLiteral(" to ") + to
               + QStringLiteral(": {{transcript}}");
    }
    case ChordAction::rewrite:
        return QStringLiteral("Clean up the grammar, remove filler words, fix punctuation. Return only the cleaned text:\n\n{{transcript}}");
    case ChordAction::summarize:
        return QStringLiteral("Summarize concisely in 1-3 sentences:\n\n{{transcript}}");
    case ChordAction::transcribe:
    case ChordAction::dictionary:
        break;
    }
    // Transcribe and dictionary send no prompt, so they get an empty string.
    return {};
}

FormatTemplate ChordActionRunner::transientTemplate(ChordAction action, const QString& prompt)
{
    FormatTemplate t;
    // A fresh id on every call, so no two transient templates share one.
    t.id = QUuid::createUuid();
    switch (action) {
    case ChordAction::translate: t.name = QStringLiteral("translate"); break;
    case ChordAction::rewrite: t.name = QStringLiteral("rewrite"); break;
    case ChordAction::summarize: t.name = QStringLiteral("summarize"); break;
    default: break;
    }
    t.systemPrompt = prompt;
    t.isBuiltin = false;
    t.createdAt = QDateTime::currentDateTimeUtc();
    t.updatedAt = t.createdAt;
    return t;
}

ChordOutcome ChordActionRunner::failure(ChordAction action, const FormattingError& error)
{
    using Kind = FormattingError::Kind;
    const QString name = ChordActions::displayName(action);
    switch (error.kind) {
    case Kind::notConfigured:
    case Kind::unsafeAddress:
        // Nothing was sent: the address in Settings is what needs changing.
        return {std::nullopt, error.message, true};
    case Kind::cancelled:
        return {std::nullopt, QStringLiteral("%1 was cancelled.").arg(name), false};
    case Kind::timedOut:
        return {std::nullopt, QStringLiteral("%1 failed: the formatting model did not answer in time.").arg(name), false};
    case Kind::transport:
        return {std::nullopt, QStringLiteral("%1 failed: could not reach the server (%2).").arg(name, error.message),
                false};
    case Kind::inferenceFailed:
    case Kind::invalidJson:
        // Both kinds fall through to the generic message after the switch, with the error's own
        // text in brackets.
        break;
    }
    return {std::nullopt, QStringLiteral("%1 failed: the formatting model answered with an error (%2).").arg(name, error.message),
            false};
}

ChordOutcome ChordActionRunner::processChordAction(ChordAction action, const QString& text,
                                                   const TranslationLanguages& translation, const ChordHooks& hooks,
                                                   const CancellationToken& cancel)
{
    const FormattingError notSet = FormattingError::notSetUp();
    switch (action) {
    case ChordAction::translate: {
        // Checked again here because the static function can be called without going through
        // start.
        if (translation.target.isEmpty() || translation.target == languages::autoDetect)
            return {std::nullopt, chooseTargetLanguage, false};
        if (!hooks.format)
            return failure(action, notSet);
        const FormatTemplate t = transientTemplate(action, promptFor(action, translation));
        const FormattingResult r = hooks.format(text, t, translation.target, cancel);
        // Only a successful result is passed through pasteSafe; a failure carries no result.
        return r.ok() ? ChordOutcome{FormattingProvider::pasteSafe(*r.text), {}, false} : failure(action, r.error);
    }
    case ChordAction::transcribe:
        return {std::nullopt, transcribeHint, false};
    case ChordAction::rewrite:
    case ChordAction::summarize: {
        if (!hooks.callClaude)
            return failure(action, notSet);
        // The languages argument is left at its default, since these prompts name none.
        const FormattingResult r = hooks.callClaude(promptFor(action), text, cancel);
        return r.ok() ? ChordOutcome{FormattingProvider::pasteSafe(*r.text), {}, false} : failure(action, r.error);
    }
    case ChordAction::dictionary:
        // In a run started by start, this is the constant read on the main thread, not the live
        // setting.
        if (hooks.dictionaryEnabled && !hooks.dictionaryEnabled())
            return {std::nullopt, dictionaryOff, true};
        // Without a correction hook the copied text comes back unchanged.
        return {hooks.correctWithoutLanguage ? hooks.correctWithoutLanguage(text) : text, {}, false};
    }
    // Reached only for a value outside the listed actions: no result and an empty message.
    return {};
}
