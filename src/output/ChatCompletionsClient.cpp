/*
 * Sends a prompt and a transcript to an OpenAI-compatible chat-completions server and turns the
 * reply into a FormattingResult. The address and API key come from callbacks that are read on
 * every call, so changed settings take effect on the next request without building a new client.
 * checkBaseAddress is the single gate: setupProblem, endpoint and complete all pass through it, so
 * an address it refuses never receives a request. complete places the transcript, posts through
 * httpexchange, maps failures and non-200 statuses to errors with the key cut out, and passes the
 * first choice's content through pasteSafe.
 */
#include "output/ChatCompletionsClient.h"

#include "output/HttpExchange.h"
#include "settings/ServiceAddress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

ChatCompletionsClient::ChatCompletionsClient(std::function<Config()> config, std::function<QString()> apiKey,
                                             int timeoutMs)
    : m_config(std::move(config)), m_apiKey(std::move(apiKey)), m_timeoutMs(timeoutMs)
{
}

std::optional<FormattingError> ChatCompletionsClient::checkBaseAddress(const QString& base)
{
    // An empty or whitespace-only address is reported as notConfigured, not unsafeAddress, so the
    // user is told to set an address rather than that one was refused.
    if (base.trimmed().isEmpty())
        return FormattingError{FormattingError::Kind::notConfigured,
                               QStringLiteral("No server address is set for the OpenAI-compatible server. Add it in "
                                              "Settings \u2192 Models \u2192 Text formatting.")};
    // The address is parsed strictly from its trimmed text, and any problem text from
    // serviceaddress is appended after the quoted address.
    const QUrl url(base.trimmed(), QUrl::StrictMode);
    if (const std::optional<QString> problem = serviceaddress::problem(url))
        return FormattingError{FormattingError::Kind::unsafeAddress,
                               QStringLiteral("The server address \u201c%1\u201d cannot be used. %2").arg(base.trimmed(), *problem)};
    return std::nullopt;
}

QUrl ChatCompletionsClient::endpoint(const QString& baseAddress)
{
    // Any address checkBaseAddress refuses gives an empty QUrl, so there is nothing to post to.
    if (checkBaseAddress(baseAddress))
        return {};
    QUrl url(baseAddress.trimmed());
    QString path = url.path();
    // Trailing slashes are dropped so that ".../v1/" and ".../v1" both give
    // ".../v1/chat/completions" instead of a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/chat/completions"));
    return url;
}

std::optional<FormattingError> ChatCompletionsClient::setupProblem() const
{
    // With no config callback an empty address is checked, which gives notConfigured.
    return checkBaseAddress(m_config ? m_config().baseAddress : QString());
}

FormattingResult ChatCompletionsClient::complete(const QString& systemPrompt, const QString& userMessage,
                                                 const CancellationToken& cancel) const
{
    using Kind = FormattingError::Kind;
    // The config is read once, so the address check and the endpoint below use the same snapshot.
    const Config config = m_config ? m_config() : Config{};
    if (auto problem = checkBaseAddress(config.baseAddress))
        return {std::nullopt, *problem};
    // A key that is empty after trimming sends no Authorization header and changes the wording of
    // the 401/403 message.
    const QString key = m_apiKey ? m_apiKey().trimmed() : QString();

    const PlacedTranscript placed = PlacedTranscript::place(systemPrompt, userMessage);
    QJsonArray messages;
    // A system message exists only when the prompt had no placeholder; otherwise the whole text is
    // the user's message.
    if (!placed.system.isEmpty())
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), placed.system}});
    messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), placed.user}});
    // A bound on the answer: about twice the text's length (four characters
    // a token) and room for a greeting and sign-off, so a model that never
    // stops cannot hold the call until the time-out.
    const int maxTokens = std::clamp(int(placed.user.size() + placed.system.size() / 4) / 2 + 96, 160, 4096);
    QJsonObject body{{QStringLiteral("messages"), messages},
                     {QStringLiteral("temperature"), 0},
                     {QStringLiteral("max_tokens"), maxTokens},
                     {QStringLiteral("stream"), false}};
    // A blank model name leaves "model" out, so the server picks its default.
    if (!config.model.trimmed().isEmpty())
        body.insert(QStringLiteral("model"), config.model.trimmed());

    QList<QPair<QByteArray, QByteArray>> headers;
    if (!key.isEmpty())
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8()});
    const httpexchange::Reply reply = httpexchange::postJson(endpoint(config.baseAddress),
                                                             QJsonDocument(body).toJson(QJsonDocument::Compact), headers,
                                                             m_timeoutMs, cancel);
    // exchangeFailure returns an error whenever there is no status, so the dereference below
    // always has a value.
    if (auto failure = exchangeFailure(reply, QStringLiteral("The server"), key))
        return {std::nullopt, *failure};
    const int status = *reply.status;
    if (status != 200) {
        // The quoted body is cut to its leading 300 characters, and the key is removed in case the
        // server echoes it back.
        const QString quoted = withoutSecret(httpexchange::leadingText(reply.body, 300), key);
        QString why;
        // Example: a 401 with no key gives "HTTP 401 (the server wants an API key: add it in
        // Settings): <body>".
        if (status == 401 || status == 403)
            why = key.isEmpty() ? QStringLiteral(" (the server wants an API key: add it in Settings)")
                                : QStringLiteral(" (the server did not accept the API key)");
        else if (status == 429)
            why = QStringLiteral(" (too many requests or over the account's limit: try again later)");
        return {std::nullopt, {Kind::inferenceFailed, QStringLiteral("HTTP %1%2: %3").arg(status).arg(why, quoted)}};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, {Kind::invalidJson, QStringLiteral("The response is not valid JSON: ") + parseError.errorString()}};
    // A missing "choices" field, or one that is not an array, becomes an empty array and falls
    // into the "no choices" error.
    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    if (choices.isEmpty())
        return {std::nullopt, {Kind::inferenceFailed, QStringLiteral("Unexpected API response format: the answer has no choices")}};
    // Only the first choice is read; a null or missing content gives the generic format error.
    const QJsonValue content = choices.first().toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!content.isString())
        return {std::nullopt, {Kind::inferenceFailed, QStringLiteral("Unexpected API response format")}};
    return {pasteSafe(content.toString()).trimmed(), {}};
}
