/*
 * Sends one JSON POST and blocks the calling thread by running a private event loop until the
 * reply finishes. While it runs, several guards may abort the reply, each setting its own flag: a
 * single deadline, a 20 ms cancel poll, a redirect check and a size guard. After the loop the
 * flags are ranked so the Reply names one reason, and only a reply with no failure keeps the body.
 * sameOrigin backs the redirect check, and leadingText cuts an answer down for error messages.
 */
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
    // Stateless decoding of the whole body at once: invalid UTF-8 gives an empty result instead of
    // partly decoded text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer graphemes than count, so all of it is returned.
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) {
        return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

Reply postJson(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers,
               int timeoutMs, const CancellationToken& cancel, qint64 maxAnswerBytes)
{
    Reply out;
    // A token already cancelled returns before any network work.
    if (cancel.isCancelled()) {
        out.failure = Reply::Failure::cancelled;
        return out;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Every redirect is looked at before it is followed (see `redirected` below).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    // A private manager per call keeps concurrent calls on different worker
    // threads independent; it lives on this thread for the call's duration.
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, body);

    QEventLoop loop;
    bool timedOut = false;
    bool cancelled = false;
    bool tooLarge = false;
    // One deadline for the whole exchange: data arriving does not move it.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (cancel.isCancelled()) {
            cancelled = true;
            reply->abort();
        }
    });
    std::optional<QString> refusedRedirect;
    bool otherOrigin = false;
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        const QUrl next = reply->url().resolved(target);
        const bool acceptable = serviceaddress::isAcceptable(next);
        // otherOrigin is only set for a target that passes the address rule, so an unacceptable
        // target is reported by that rule and not as another origin.
        otherOrigin = acceptable && !sameOrigin(url, next);  // the graver reason is told first
        if (acceptable && !otherOrigin) {
            // Under UserVerifiedRedirectPolicy Qt follows a redirect only after this signal; every
            // other path aborts instead.
            emit reply->redirectAllowed();
            return;
        }
        refusedRedirect = next.toDisplayString(QUrl::RemoveUserInfo);
        reply->abort();
    });
    // The answer is read as it comes, so its size is known at every step.
    QByteArray answer;
    const auto overLimit = [&] {
        tooLarge = true;
        reply->abort();
    };
    // A declared Content-Length over the limit aborts before any body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxAnswerBytes)
            overLimit();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (tooLarge || !reply->isOpen())
            return;
        // Reads at most one byte past the limit, and that extra byte is what marks the answer too
        // large. With a limit of 1,048,576 and 1,048,000 bytes held, it reads at most 577.
        answer += reply->read(maxAnswerBytes + 1 - answer.size());
        if (answer.size() > maxAnswerBytes)
            overLimit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    cancelPoll.start(20);
    // The reply may already be finished, and its finished signal would then never reach this loop.
    if (!reply->isFinished())
        loop.exec();
    timeout.stop();
    cancelPoll.stop();

    // Picks up data still buffered when the loop ended.
    if (!tooLarge && reply->isOpen())
        answer += reply->read(maxAnswerBytes + 1 - answer.size());
    if (answer.size() > maxAnswerBytes)
        tooLarge = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError networkError = reply->error();
    out.transportMessage = reply->errorString();
    // Deleted while the manager on the stack still exists.
    delete reply;

    // This order decides which reason wins when several flags are set, for example a cancel that
    // comes in while the reply is too large.
    if (cancelled)
        out.failure = Reply::Failure::cancelled;
    else if (refusedRedirect) {
        out.failure = Reply::Failure::refusedRedirect;
        out.redirectTarget = *refusedRedirect;
        out.redirectToOtherOrigin = otherOrigin;
    } else if (tooLarge)
        out.failure = Reply::Failure::tooLarge;
    else if (timedOut)
        out.failure = Reply::Failure::timedOut;
    else if (status.isValid())
        out.status = status.toInt();
    else if (networkError != QNetworkReply::NoError)
        out.failure = Reply::Failure::transport;
    if (out.failure == Reply::Failure::none)
        out.body = answer;
    return out;
}

}  // namespace httpexchange
