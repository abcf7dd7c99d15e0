#pragma once

#include "core/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

// One JSON POST for the formatting clients, blocking the calling thread (a
// worker, never the GUI thread). The time-out covers the whole exchange
// (a server that drips or streams without end is cut off at it, not kept
// alive by each chunk); an answer larger than `maxAnswerBytes` is refused
// as soon as it says so (Content-Length) or grows past it, so memory stays
// bounded; cancelling the token aborts the request in flight. A redirect is
// followed only to the same origin (scheme, host and port) and only when the
// target passes the https-or-loopback rule of the address itself: Qt
// re-sends the body of a 307/308 and the request's headers, the API key
// among them, to wherever the redirect points.
namespace httpexchange {

constexpr qint64 defaultMaxAnswerBytes = 1024 * 1024;  // 1 MB

struct Reply {
    enum class Failure { none, transport, timedOut, cancelled, refusedRedirect, tooLarge };
    Failure failure = Failure::none;
    std::optional<int> status;  // none: no HTTP response
    QByteArray body;
    QString transportMessage;   // failure == transport
    QString redirectTarget;     // failure == refusedRedirect, without user info
    bool redirectToOtherOrigin = false;  // failure == refusedRedirect: to another server (else: not https or this computer)
};

Reply postJson(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers,
               int timeoutMs, const CancellationToken& cancel, qint64 maxAnswerBytes = defaultMaxAnswerBytes);

// Scheme, host and port (the default port of the scheme when none is given) agree.
bool sameOrigin(const QUrl& a, const QUrl& b);

// Up to `count` user-perceived characters of the body decoded as UTF-8 (empty
// when it is not valid UTF-8): what an error text quotes of an answer.
QString leadingText(const QByteArray& body, int count);

}  // namespace httpexchange
