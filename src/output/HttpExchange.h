#pragma once

#include "app/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

// One JSON POST for the formatting clients, blocking the calling thread (a
// worker, never the GUI thread). Every redirect is checked against the
// https-or-loopback rule of the address itself; the idle time-out restarts
// whenever data moves; cancelling the token aborts the request in flight.
namespace httpexchange {

struct Reply {
    enum class Failure { none, transport, timedOut, cancelled, refusedRedirect };
    Failure failure = Failure::none;
    std::optional<int> status;  // none: no HTTP response
    QByteArray body;
    QString transportMessage;   // failure == transport
    QString redirectTarget;     // failure == refusedRedirect, without user info
};

Reply postJson(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers,
               int timeoutMs, const CancellationToken& cancel);

// Up to `count` user-perceived characters of the body decoded as UTF-8 (empty
// when it is not valid UTF-8): what an error text quotes of an answer.
QString leadingText(const QByteArray& body, int count);

}  // namespace httpexchange
