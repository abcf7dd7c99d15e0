#pragma once

#include "core/Cancellation.h"
#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"
#include "settings/ChordShortcut.h"

#include <QFuture>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

// What chord actions talk to; the app wires the shared services in.
struct ChordHooks {
    // Any thread.
    std::function<FormattingResult(const QString& text, const FormatTemplate& formatTemplate,
                                   const std::optional<QString>& outputLanguage, const CancellationToken& cancel)>
        format;
    std::function<FormattingResult(const QString& systemPrompt, const QString& userMessage, const CancellationToken& cancel)>
        callClaude;
    std::function<QString(const QString& text)> correctWithoutLanguage;
    // Main thread, at the start of each action: fixes the worker's hooks to
    // what the action uses now (the formatting provider the settings choose,
    // or the dictionary's entries), so the worker never waits for the main
    // thread. Unset: the worker uses them as they are.
    std::function<void(ChordHooks& worker, ChordAction action)> holdForWorker;
    // Main thread.
    std::function<QString()> outputLanguage;     // the preference: a code or "auto"
    std::function<bool()> dictionaryEnabled;     // unset: on
    std::function<std::optional<QString>()> clipboardText;  // plain text, none when absent
    std::function<QPoint()> pointerPosition;
    std::function<void(QPoint pointer, const QString& actionName)> showPopup;
};

// What a chord action made: a result to copy or paste, or a message saying
// why there is none (or what to do first).
struct ChordOutcome {
    std::optional<QString> result;
    QString message;
    bool needsSettings = false;  // the message is about something set in Settings

    bool operator==(const ChordOutcome&) const = default;
};

// The languages a translation is made with: codes of the shared list.
struct TranslationLanguages {
    QString source = QStringLiteral("auto");  // "auto": whatever the text is in
    QString target;                           // empty: not chosen yet
};

// Runs a chord action on the text just copied and hands what the chord popup
// shows out through its signals: translate, rewrite and summarize ask the
// formatting service, dictionary applies the user's corrections, transcribe
// shows a hint. Dismissing the popup (dismiss()) cancels the request it
// waits for. A result has its control characters (all but newline and tab)
// removed before it is shown, copied or pasted.
// Translate starts with the output language of the settings; the popup's
// From and To pickers translate the same text again (retranslate()). With
// the output language on "Auto-detect" nothing is sent until a target is
// picked.
class ChordActionRunner : public QObject {
    Q_OBJECT
public:
    static inline const QString transcribeHint = QStringLiteral("Hold spacebar to transcribe...");
    static inline const QString chooseTargetLanguage =
        QStringLiteral("Choose the language to translate to under \u201cTo\u201d.");
    static inline const QString dictionaryOff =
        QStringLiteral("The dictionary is switched off. Switch it on in Settings \u2192 Dictionary.");

    explicit ChordActionRunner(ChordHooks hooks, int copyDelayMs = 50, QObject* parent = nullptr);
    ~ChordActionRunner() override;

    // Handler of the chord notification (main thread). Ignores a payload whose
    // "action" is missing or not a ChordAction.
    void handleChordAction(const QVariantMap& userInfo);
    // The popup's languages were changed: the text shown is translated again
    // (only while a translation is shown).
    void retranslate(const TranslationLanguages& translation);
    // The popup was closed without its result being used: the request stops
    // and its late outcome is dropped.
    void dismiss();

    // The prompt sent for an action, as the service receives it.
    static QString promptFor(ChordAction action, const TranslationLanguages& translation = {});
    // A short-lived template for one call; never stored.
    static FormatTemplate transientTemplate(ChordAction action, const QString& prompt);
    // Computes the outcome; blocks on the service (run it on a worker).
    static ChordOutcome processChordAction(ChordAction action, const QString& text,
                                           const TranslationLanguages& translation, const ChordHooks& hooks,
                                           const CancellationToken& cancel = {});
    // The popup's message for a failed service call.
    static ChordOutcome failure(ChordAction action, const FormattingError& error);

signals:
    // A translation starts from these languages (the popup's pickers show them).
    void languagesChosen(const TranslationLanguages& translation);
    // A request was sent: the popup waits for its outcome.
    void processing();
    // What the popup shows now: a result, or the message shown instead.
    void outcomeShown(const ChordOutcome& outcome);
    // An action's request ended: with a result, or with the message shown instead.
    void resultReady(ChordAction action, const ChordOutcome& outcome);

private:
    void run(ChordAction action);
    void start(ChordAction action, const TranslationLanguages& translation);

    ChordHooks m_hooks;
    int m_copyDelayMs;
    // The request the popup waits for: a newer start, dismissing the popup
    // and quitting cancel it.
    CancellationToken m_current;
    QList<QFuture<void>> m_running;
    // The text and action shown in the popup now; a newer start wins.
    QString m_text;
    std::optional<ChordAction> m_shown;
    quint64 m_serial = 0;
};

Q_DECLARE_METATYPE(ChordOutcome)
Q_DECLARE_METATYPE(TranslationLanguages)
