#pragma once

#include "output/FormattingProvider.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Client of the remote formatting service: POST {"transcript","systemPrompt"}
// to <base>/api/format, answer {"text"}. The service places the transcript
// into the prompt itself, so both travel unchanged as two values.
class LlamaFormattingService : public FormattingProvider {
public:
    // The base address is read at every call, so a change in the settings
    // applies to the next request.
    explicit LlamaFormattingService(std::function<QString()> baseAddress, int timeoutMs = 30000);
    static LlamaFormattingService& shared();

    // <base>/api/format, or empty when no usable address is set.
    QUrl apiURL() const;

    QString displayName() const override { return QStringLiteral("Formatting service"); }
    std::optional<FormattingError> setupProblem() const override;
    FormattingResult complete(const QString& systemPrompt, const QString& userMessage,
                              const CancellationToken& cancel = {}) const override
    {
        return callClaude(systemPrompt, userMessage, cancel);
    }
    FormattingResult callClaude(const QString& systemPrompt, const QString& userMessage,
                                const CancellationToken& cancel = {}) const;

    // Transcripts are private: only https, or http to this computer, is used.
    // Returns the problem with `base`, or nothing when it is acceptable.
    static std::optional<FormattingError> checkBaseAddress(const QString& base);

private:
    std::function<QString()> m_baseAddress;
    int m_timeoutMs;
};
