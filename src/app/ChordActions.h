#pragma once

#include "app/Cancellation.h"
#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"
#include "settings/ChordShortcut.h"

#include <QFuture>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class ChordPopupViewModel;

// What chord actions talk to; the app wires the shared services in.
struct ChordHooks {
    // Any thread.
    std::function<FormattingResult(const QString& text, const FormatTemplate& formatTemplate,
                                   const std::optional<QString>& outputLanguage, const CancellationToken& cancel)>
        format;
    std::function<FormattingResult(const QString& systemPrompt, const QString& userMessage, const CancellationToken& cancel)>
        callClaude;
    std::function<QString(const QString& text)> correctWithoutLanguage;
    // Main thread.
    std::function<QString()> outputLanguage;
    std::function<std::optional<QString>()> clipboardText;  // plain text, none when absent
    std::function<QPoint()> pointerPosition;
    std::function<void(QPoint pointer, const QString& actionName)> showPopup;
};

// Runs a chord action on the text just copied and shows the result in the
// chord popup: translate, rewrite and summarize ask the formatting service,
// dictionary applies the user's corrections, transcribe shows a hint.
class ChordActionRunner : public QObject {
    Q_OBJECT
public:
    static inline const QString translateFailure = QStringLiteral("Formatting failed \u2014 check your internet connection.");
    static inline const QString formattingFailure = QStringLiteral("Formatting failed.");
    static inline const QString transcribeHint = QStringLiteral("Hold spacebar to transcribe...");

    ChordActionRunner(ChordHooks hooks, ChordPopupViewModel* popup, int copyDelayMs = 50, QObject* parent = nullptr);
    ~ChordActionRunner() override;

    // Handler of the chord notification (main thread). Ignores a payload whose
    // "action" is missing or not a ChordAction.
    void handleChordAction(const QVariantMap& userInfo);

    // The prompt sent for an action, as the service receives it.
    static QString promptFor(ChordAction action, const QString& outputLanguage);
    // A short-lived template for one call; never stored.
    static FormatTemplate transientTemplate(ChordAction action, const QString& prompt);
    // Computes the result text; blocks on the service (run it on a worker).
    static QString processChordAction(ChordAction action, const QString& text, const QString& outputLanguage,
                                      const ChordHooks& hooks, const CancellationToken& cancel = {});

signals:
    void resultReady(ChordAction action, const QString& result);

private:
    void run(ChordAction action);

    ChordHooks m_hooks;
    ChordPopupViewModel* m_popup;
    int m_copyDelayMs;
    CancellationToken m_shutdown;
    QList<QFuture<void>> m_running;
};
