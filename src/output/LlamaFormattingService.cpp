/*
 * Sends transcripts to a remote formatting service and turns its answer into a FormattingResult.
 * The base address comes from a callback on every use and is checked by checkBaseAddress. apiURL
 * adds "/api/format" to it, and callClaude posts the transcript and system prompt through
 * httpexchange::postJson. Each kind of error in the answer (exchange failure, non-200 status, bad
 * JSON, missing "text") becomes its own FormattingError.
 */
#include "output/LlamaFormattingService.h"

#include "core/MainThread.h"
#include "core/Shared.h"
#include "output/HttpExchange.h"
#include "settings/ServiceAddress.h"
#include "settings/UserPreferences.h"

#include <QJsonDocument>
#include <QJsonObject>

LlamaFormattingService::LlamaFormattingService(std::function<QString()> baseAddress, int timeoutMs)
    : m_baseAddress(std::move(baseAddress)), m_timeoutMs(timeoutMs)
{
}

LlamaFormattingService& LlamaFormattingService::shared()
{
    // Created on the first call. Each time its address callback runs, it reads the preference on
    // the main thread.
    static LlamaFormattingService* const instance = new LlamaFormattingService([] {
        // Preferences live on the main thread; workers read them there.
        return onMainThread([] { return UserPreferences::shared().formattingServiceUrl(); });
    });
    return *instance;
}

std::optional<FormattingError> LlamaFormattingService::checkBaseAddress(const QString& base)
{
    if (base.trimmed().isEmpty())
        return FormattingError{FormattingError::Kind::notConfigured,
                               QStringLiteral("No formatting service is set. Add its address in Settings.")};
    // The address is parsed strictly, and the problem text from serviceaddress is added after the
    // quoted address.
    const QUrl url(base.trimmed(), QUrl::StrictMode);
    if (const std::optional<QString> problem = serviceaddress::problem(url))
        return FormattingError{FormattingError::Kind::unsafeAddress,
                               QStringLiteral("The formatting service address \u201c%1\u201d cannot be used. %2")
                                   .arg(base.trimmed(), *problem)};
    return std::nullopt;
}

std::optional<FormattingError> LlamaFormattingService::setupProblem() const
{
    return checkBaseAddress(m_baseAddress ? m_baseAddress() : QString());
}

QUrl LlamaFormattingService::apiURL() const
{
    const QString base = m_baseAddress ? m_baseAddress().trimmed() : QString();
    // Any problem gives an empty URL, so callers cannot post to an unchecked address.
    if (checkBaseAddress(base))
        return {};
    QUrl url(base);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/format"));
    return url;
}

FormattingResult LlamaFormattingService::callClaude(const QString& systemPrompt, const QString& userMessage,
                                                    const CancellationToken& cancel) const
{
    using Kind = FormattingError::Kind;
    const QString base = m_baseAddress ? m_baseAddress().trimmed() : QString();
    // Checked here so the caller gets the specific error instead of a post to an empty URL.
    if (auto problem = checkBaseAddress(base))
        return {std::nullopt, *problem};

    const QJsonObject body{{QStringLiteral("transcript"), userMessage}, {QStringLiteral("systemPrompt"), systemPrompt}};
    const httpexchange::Reply reply =
        httpexchange::postJson(apiURL(), QJsonDocument(body).toJson(QJsonDocument::Compact), {}, m_timeoutMs, cancel);

    if (auto failure = exchangeFailure(reply, QStringLiteral("The formatting service")))
        return {std::nullopt, *failure};
    // On a non-200 status the message quotes at most 300 user-perceived characters of the body.
    if (*reply.status != 200)
        return {std::nullopt,
                {Kind::inferenceFailed,
                 QStringLiteral("HTTP %1: %2").arg(*reply.status).arg(httpexchange::leadingText(reply.body, 300))}};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, {Kind::invalidJson, QStringLiteral("The response is not valid JSON: ") + parseError.errorString()}};
    // A JSON array, a missing "text" field or a non-string "text" all count as an unexpected
    // format.
    const QJsonValue text = doc.isObject() ? doc.object().value(QStringLiteral("text")) : QJsonValue();
    if (!text.isString())
        return {std::nullopt, {Kind::inferenceFailed, QStringLiteral("Unexpected API response format")}};
    return {pasteSafe(text.toString()).trimmed(), {}};
}
