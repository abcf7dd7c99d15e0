#pragma once

#include "output/FormattingProvider.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Formatting through an OpenAI-compatible chat server (llama.cpp's server,
// Ollama, LM Studio, vLLM, hosted services): POST <base>/chat/completions with
// the model name, the placed transcript as messages, temperature 0 and a
// max_tokens bound of about twice the text's length; the
// answer is choices[0].message.content. The base address follows the same
// https-or-loopback rule as the formatting service, redirects included. An
// API key, when there is one, goes only into the Authorization header: it is
// cut out of every error text, whatever the server echoes.
class ChatCompletionsClient : public FormattingProvider {
public:
    struct Config {
        QString baseAddress;  // e.g. http://127.0.0.1:8080/v1
        QString model;        // empty: the server's default (sent without "model")
    };

    ChatCompletionsClient(std::function<Config()> config, std::function<QString()> apiKey, int timeoutMs = 30000);

    QString displayName() const override { return QStringLiteral("OpenAI-compatible server"); }
    std::optional<FormattingError> setupProblem() const override;
    FormattingResult complete(const QString& systemPrompt, const QString& userMessage,
                              const CancellationToken& cancel = {}) const override;

    // <base>/chat/completions, or empty when the address cannot be used.
    static QUrl endpoint(const QString& baseAddress);
    static std::optional<FormattingError> checkBaseAddress(const QString& base);

private:
    std::function<Config()> m_config;
    std::function<QString()> m_apiKey;
    int m_timeoutMs;
};
