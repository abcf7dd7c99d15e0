#include "output/HttpExchange.h"

#include "settings/ServiceAddress.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace httpexchange {

QString leadingText(const QByteArray& body, int count)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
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

Reply postJson(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers,
               int timeoutMs, const CancellationToken& cancel)
{
    Reply out;
    if (cancel.isCancelled()) {
        out.failure = Reply::Failure::cancelled;
        return out;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Every redirect is checked against the same rule as the address: none
    // may take the transcript off https or this computer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    // A private manager per call keeps concurrent calls on different worker
    // threads independent; it lives on this thread for the call's duration.
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, body);

    QEventLoop loop;
    bool timedOut = false;
    bool cancelled = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    auto restart = [&] { timeout.start(timeoutMs); };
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

    out.body = reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError networkError = reply->error();
    out.transportMessage = reply->errorString();
    delete reply;

    if (cancelled)
        out.failure = Reply::Failure::cancelled;
    else if (refusedRedirect) {
        out.failure = Reply::Failure::refusedRedirect;
        out.redirectTarget = *refusedRedirect;
    } else if (timedOut)
        out.failure = Reply::Failure::timedOut;
    else if (status.isValid())
        out.status = status.toInt();
    else if (networkError != QNetworkReply::NoError)
        out.failure = Reply::Failure::transport;
    return out;
}

}  // namespace httpexchange
