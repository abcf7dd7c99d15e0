#include "output/LlamaFormattingService.h"

#include "app/MainThread.h"
#include "app/Shared.h"
#include "output/FormatTemplate.h"
#include "settings/ServiceAddress.h"
#include "settings/UserPreferences.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace {

// The first `count` user-perceived characters of `text`.
QString leadingCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

}  // namespace

QString FormattingError::errorDescription() const
{
    if (kind == Kind::inferenceFailed)
        return QStringLiteral("Formatting failed: ") + message;
    return message;
}

LlamaFormattingService::LlamaFormattingService(std::function<QString()> baseAddress, int timeoutMs)
    : m_baseAddress(std::move(baseAddress)), m_timeoutMs(timeoutMs)
{
}

LlamaFormattingService& LlamaFormattingService::shared()
{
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
    const QUrl url(base.trimmed(), QUrl::StrictMode);
    if (const std::optional<QString> problem = serviceaddress::problem(url))
        return FormattingError{FormattingError::Kind::unsafeAddress,
                               QStringLiteral("The formatting service address \u201c%1\u201d cannot be used. %2")
                                   .arg(base.trimmed(), *problem)};
    return std::nullopt;
}

QUrl LlamaFormattingService::apiURL() const
{
    const QString base = m_baseAddress ? m_baseAddress().trimmed() : QString();
    if (checkBaseAddress(base))
        return {};
    QUrl url(base);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/format"));
    return url;
}

QString LlamaFormattingService::effectivePrompt(const QString& systemPrompt, const std::optional<QString>& outputLanguage)
{
    if (outputLanguage && !outputLanguage->isEmpty() && *outputLanguage != QLatin1String("auto"))
        return QStringLiteral("Respond in ") + *outputLanguage + QStringLiteral(".\n") + systemPrompt;
    return systemPrompt;
}

FormattingResult LlamaFormattingService::format(const QString& transcript, const FormatTemplate& formatTemplate,
                                                const std::optional<QString>& outputLanguage,
                                                const CancellationToken& cancel) const
{
    if (formatTemplate.systemPrompt.isEmpty())
        return {transcript, {}};
    return callClaude(effectivePrompt(formatTemplate.systemPrompt, outputLanguage), transcript, cancel);
}

FormattingResult LlamaFormattingService::callClaude(const QString& systemPrompt, const QString& userMessage,
                                                    const CancellationToken& cancel) const
{
    using Kind = FormattingError::Kind;
    const QString base = m_baseAddress ? m_baseAddress().trimmed() : QString();
    if (auto problem = checkBaseAddress(base))
        return {std::nullopt, *problem};
    if (cancel.isCancelled())
        return {std::nullopt, {Kind::cancelled, QStringLiteral("The formatting request was cancelled.")}};

    const QJsonObject body{{QStringLiteral("transcript"), userMessage}, {QStringLiteral("systemPrompt"), systemPrompt}};
    QNetworkRequest request(apiURL());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Every redirect is checked against the same rule as the address: none
    // may take the transcript off https or this computer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    // A private manager per call keeps concurrent calls on different worker
    // threads independent; it lives on this thread for the call's duration.
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));

    QEventLoop loop;
    bool timedOut = false;
    bool cancelled = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    // The idle time-out restarts whenever data moves, like a socket time-out.
    auto restart = [&] { timeout.start(m_timeoutMs); };
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, restart);
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (cancel.isCancelled()) {
            cancelled = true;
            reply->abort();
        }
    });
    std::optional<QString> refusedRedirect;
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        const QUrl next = reply->url().resolved(target);
        if (serviceaddress::isAcceptable(next)) {
            emit reply->redirectAllowed();
            return;
        }
        refusedRedirect = next.toDisplayString(QUrl::RemoveUserInfo);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    restart();
    cancelPoll.start(20);
    if (!reply->isFinished())
        loop.exec();
    timeout.stop();
    cancelPoll.stop();

    const QByteArray data = reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString transportMessage = reply->errorString();
    delete reply;

    if (cancelled)
        return {std::nullopt, {Kind::cancelled, QStringLiteral("The formatting request was cancelled.")}};
    if (refusedRedirect)
        return {std::nullopt,
                {Kind::unsafeAddress,
                 QStringLiteral("The formatting service redirected to %1, which is neither https nor this computer; "
                                "nothing was sent there.")
                     .arg(*refusedRedirect)}};
    if (timedOut)
        return {std::nullopt, {Kind::timedOut, QStringLiteral("The request timed out.")}};
    if (!status.isValid()) {
        if (networkError != QNetworkReply::NoError)
            return {std::nullopt, {Kind::transport, transportMessage}};
        return {std::nullopt, {Kind::inferenceFailed, QStringLiteral("No HTTP response")}};
    }
    const int code = status.toInt();
    if (code != 200) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(data);
        if (decoder.hasError())
            text.clear();
        return {std::nullopt,
                {Kind::inferenceFailed, QStringLiteral("HTTP %1: %2").arg(code).arg(leadingCharacters(text, 300))}};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, {Kind::invalidJson, QStringLiteral("The response is not valid JSON: ") + parseError.errorString()}};
    const QJsonValue text = doc.isObject() ? doc.object().value(QStringLiteral("text")) : QJsonValue();
    if (!text.isString())
        return {std::nullopt, {Kind::inferenceFailed, QStringLiteral("Unexpected API response format")}};
    return {text.toString().trimmed(), {}};
}
