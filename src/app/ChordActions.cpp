#include "app/ChordActions.h"

#include "app/NotificationCenter.h"
#include "ui/models/ChordPopupViewModel.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

ChordActionRunner::ChordActionRunner(ChordHooks hooks, ChordPopupViewModel* popup, int copyDelayMs, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_popup(popup), m_copyDelayMs(copyDelayMs)
{
}

ChordActionRunner::~ChordActionRunner()
{
    m_shutdown.cancel();
    for (QFuture<void>& f : m_running)
        f.waitForFinished();
}

void ChordActionRunner::handleChordAction(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(Notifications::actionKey);
    if (!value.isValid() || value.metaType() != QMetaType::fromType<ChordAction>())
        return;
    const ChordAction action = value.value<ChordAction>();
    // Let the focused application finish the copy that Ctrl+C started.
    QTimer::singleShot(m_copyDelayMs, this, [this, action] { run(action); });
}

void ChordActionRunner::run(ChordAction action)
{
    const std::optional<QString> text = m_hooks.clipboardText ? m_hooks.clipboardText() : std::nullopt;
    if (!text || text->isEmpty())
        return;
    const QPoint pointer = m_hooks.pointerPosition ? m_hooks.pointerPosition() : QPoint();
    if (m_hooks.showPopup)
        m_hooks.showPopup(pointer, ChordActions::displayName(action));
    QPointer<ChordPopupViewModel> popup = m_popup;
    if (popup)
        popup->setIsProcessing(true);
    const QString outputLanguage = m_hooks.outputLanguage ? m_hooks.outputLanguage() : QStringLiteral("en");
    const ChordHooks hooks = m_hooks;
    const CancellationToken cancel = m_shutdown;
    m_running.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    m_running.append(QtConcurrent::run([this, action, text = *text, outputLanguage, hooks, cancel, popup] {
        const QString result = processChordAction(action, text, outputLanguage, hooks, cancel);
        QMetaObject::invokeMethod(
            this,
            [this, action, result, popup] {
                // The later finisher wins when two chords overlap.
                if (popup) {
                    popup->setResultText(result);
                    popup->setIsProcessing(false);
                }
                emit resultReady(action, result);
            },
            Qt::QueuedConnection);
    }));
}

QString ChordActionRunner::promptFor(ChordAction action, const QString& outputLanguage)
{
    switch (action) {
    case ChordAction::translate:
        return QStringLiteral("Translate to ") + outputLanguage + QStringLiteral(": {{transcript}}");
    case ChordAction::rewrite:
        return QStringLiteral("Clean up the grammar, remove filler words, fix punctuation. Return only the cleaned text:\n\n{{transcript}}");
    case ChordAction::summarize:
        return QStringLiteral("Summarize concisely in 1-3 sentences:\n\n{{transcript}}");
    case ChordAction::transcribe:
    case ChordAction::dictionary:
        break;
    }
    return {};
}

FormatTemplate ChordActionRunner::transientTemplate(ChordAction action, const QString& prompt)
{
    FormatTemplate t;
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

QString ChordActionRunner::processChordAction(ChordAction action, const QString& text, const QString& outputLanguage,
                                              const ChordHooks& hooks, const CancellationToken& cancel)
{
    switch (action) {
    case ChordAction::translate: {
        const FormatTemplate t = transientTemplate(action, promptFor(action, outputLanguage));
        if (!hooks.format)
            return translateFailure;
        const FormattingResult r = hooks.format(text, t, outputLanguage, cancel);
        return r.ok() ? *r.text : translateFailure;
    }
    case ChordAction::transcribe:
        return transcribeHint;
    case ChordAction::rewrite:
    case ChordAction::summarize: {
        const FormatTemplate t = transientTemplate(action, promptFor(action, outputLanguage));
        if (!hooks.callClaude)
            return formattingFailure;
        const FormattingResult r = hooks.callClaude(t.systemPrompt, text, cancel);
        return r.ok() ? *r.text : formattingFailure;
    }
    case ChordAction::dictionary:
        return hooks.correctWithoutLanguage ? hooks.correctWithoutLanguage(text) : text;
    }
    return {};
}
