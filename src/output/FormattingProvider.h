#pragma once

#include "core/Cancellation.h"

#include <QString>
#include <optional>

struct FormatTemplate;
namespace httpexchange {
struct Reply;
}

// Why a formatting request failed. `inferenceFailed` is the client's own
// error ("Formatting failed: <message>"); transport and JSON errors pass
// through with their own descriptions. `notConfigured` and `unsafeAddress`
// mean nothing was sent anywhere: the fix is in Settings.
struct FormattingError {
    enum class Kind { inferenceFailed, transport, timedOut, cancelled, invalidJson, notConfigured, unsafeAddress };
    Kind kind = Kind::transport;
    QString message;

    QString errorDescription() const;
    // Nothing left this computer; Settings is where the user fixes it.
    bool isSetupProblem() const { return kind == Kind::notConfigured || kind == Kind::unsafeAddress; }
    // No provider is usable: nothing was sent anywhere.
    static FormattingError notSetUp();
};

// The text with an API key cut out (shown as "[API key]").
QString withoutSecret(QString text, const QString& secret);

// The error of an exchange that got no HTTP answer (cancelled, a redirect
// refused, timed out, a transport failure), or none when there is a status to
// look at. `otherEnd` names the far side in the redirect text, e.g. "The
// server"; `secret` is cut out of transport messages.
std::optional<FormattingError> exchangeFailure(const httpexchange::Reply& reply, const QString& otherEnd,
                                               const QString& secret = {});

struct FormattingResult {
    std::optional<QString> text;
    FormattingError error;
    bool ok() const { return text.has_value(); }
};

// Something that rewrites a transcript by a system prompt: the formatting
// service's exchange, an OpenAI-compatible chat server, or the language model
// on this computer. Calls block the calling thread (run them on a worker),
// are independent of each other, and stop when the token is cancelled.
class FormattingProvider {
public:
    virtual ~FormattingProvider() = default;

    // The provider as the user knows it, e.g. "On this computer".
    virtual QString displayName() const = 0;
    // Why the provider cannot be used right now (nothing would be sent), or
    // nothing when a call may be made.
    virtual std::optional<FormattingError> setupProblem() const = 0;
    // One exchange: the prompt and the text, answer trimmed. The chord actions
    // rewrite and summarize call it directly; it adds no language line.
    virtual FormattingResult complete(const QString& systemPrompt, const QString& userMessage,
                                      const CancellationToken& cancel = {}) const = 0;

    // An empty template prompt returns the transcript unchanged and sends
    // nothing; otherwise complete() with the effective prompt.
    FormattingResult format(const QString& transcript, const FormatTemplate& formatTemplate,
                            const std::optional<QString>& outputLanguage, const CancellationToken& cancel = {}) const;

    // The effective prompt: "Respond in <lang>.\n" + prompt unless the language
    // is absent, empty or exactly "auto".
    static QString effectivePrompt(const QString& systemPrompt, const std::optional<QString>& outputLanguage);

    // An answer as it may be pasted or shown: control characters other than
    // newline and tab removed (the escape that starts a terminal's control
    // sequences, NUL, backspace, DEL, the C1 range); a carriage return ends
    // a line as a newline does (CRLF gives one newline). Every provider's
    // answer goes through it.
    static QString pasteSafe(const QString& answer);
};

// Where the transcript goes when a provider itself builds the model's input
// (the formatting service does this on its side): every "{{transcript}}" in
// the prompt is replaced by it; a prompt without one is followed by it. With
// a placeholder the whole text is the user's message and there is no separate
// system message; without one the prompt is the system message and the
// transcript the user's message, so a chat layout puts it after the prompt.
struct PlacedTranscript {
    QString system;  // empty: none
    QString user;

    static PlacedTranscript place(const QString& prompt, const QString& transcript);
    // The same as one text, for a model without a chat layout.
    QString joined() const;
    bool operator==(const PlacedTranscript&) const = default;
};
