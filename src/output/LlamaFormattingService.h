#pragma once

#include "app/Cancellation.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

struct FormatTemplate;

// Why a formatting request failed. `inferenceFailed` is the client's own
// error ("Formatting failed: <message>"); transport and JSON errors pass
// through with their own descriptions.
struct FormattingError {
    enum class Kind { inferenceFailed, transport, timedOut, cancelled, invalidJson, notConfigured, unsafeAddress };
    Kind kind = Kind::transport;
    QString message;

    QString errorDescription() const;
};

struct FormattingResult {
    std::optional<QString> text;
    FormattingError error;
    bool ok() const { return text.has_value(); }
};

// Client of the remote formatting service: POST {"transcript","systemPrompt"}
// to <base>/api/format, answer {"text"}. Calls block the calling thread
// (run them on a worker, never on the GUI thread) and are independent of each
// other; cancelling the token aborts the request in flight.
class LlamaFormattingService {
public:
    // The base address is read at every call, so a change in the settings
    // applies to the next request.
    explicit LlamaFormattingService(std::function<QString()> baseAddress, int timeoutMs = 30000);
    static LlamaFormattingService& shared();

    // <base>/api/format, or empty when no usable address is set.
    QUrl apiURL() const;

    FormattingResult format(const QString& transcript, const FormatTemplate& formatTemplate,
                            const std::optional<QString>& outputLanguage, const CancellationToken& cancel = {}) const;
    FormattingResult callClaude(const QString& systemPrompt, const QString& userMessage,
                                const CancellationToken& cancel = {}) const;

    // The effective prompt: "Respond in <lang>.\n" + prompt unless the language
    // is absent, empty or exactly "auto".
    static QString effectivePrompt(const QString& systemPrompt, const std::optional<QString>& outputLanguage);

    // Transcripts are private: only https, or http to this computer, is used.
    // Returns the problem with `base`, or nothing when it is acceptable.
    static std::optional<FormattingError> checkBaseAddress(const QString& base);

private:
    std::function<QString()> m_baseAddress;
    int m_timeoutMs;
};
