/*
 * Runs an HTTP/1.1 listener on a system-chosen port and answers each request through the handler
 * given at construction. Each accepted socket gets its own byte buffer, which grows until the
 * blank line after the headers and the Content-Length body have both arrived. The request is then
 * parsed, appended to m_requests and handed to the handler. The returned Response decides how the
 * reply goes out: not at all, at once, after a delay, cut off halfway, or dripped on a timer,
 * possibly repeating until the client leaves.
 */
#include "support/LocalHttpServer.h"

#include <QTcpSocket>
#include <QUrl>
#include <QTimer>

#include <algorithm>
#include <memory>

LocalHttpServer::LocalHttpServer(Handler handler, QObject* parent)
    : LocalHttpServer(std::move(handler), QHostAddress(QHostAddress::LocalHost), parent)
{
}

LocalHttpServer::LocalHttpServer(Handler handler, const QHostAddress& address, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
    // Port 0 lets the system pick a free port, which port() and baseUrl() read back afterwards.
    m_server.listen(address, 0);
}

QString LocalHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_server.serverAddress().toString());
    url.setPort(port());
    return url.toString();
}

void LocalHttpServer::onConnection()
{
    // Loops because several connections may be pending by the time one newConnection signal is
    // handled.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Shared so the buffer lives exactly as long as the readyRead lambda that holds it, one
        // buffer per socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Until the blank line has arrived, the bytes stay buffered and the lambda waits for
            // the next readyRead.
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            // Splitting on '\n' leaves a trailing '\r' on each line, which trimmed() removes; "GET
            // /v1/x HTTP/1.1" gives method "GET" and path "/v1/x".
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // A colon at position 0 or no colon means the line has no header name and is
                // skipped.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing content-length counts as 0. The body starts 4 bytes past headerEnd, so
            // headerEnd 100 with length 10 needs 114 buffered bytes.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;  // body not complete yet
            request.body = buffer->mid(headerEnd + 4, length);
            // A later request on the same socket is parsed from an empty buffer.
            buffer->clear();
            m_requests.append(request);
            const Response response = m_handler(request);
            if (response.neverAnswer)
                return;
            auto send = [socket, response] {
                // The reason phrase is the fixed word "Status" whatever the code.
                QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
                head += "Content-Type: " + response.contentType + "\r\n";
                bool hasLength = false;
                for (const auto& h : response.extraHeaders) {
                    head += h.first + ": " + h.second + "\r\n";
                    hasLength |= h.first.toLower() == "content-length";
                }
                // A length from extraHeaders is not doubled, and a streamed reply gets none so the
                // client reads until the connection ends.
                if (!hasLength && !response.streamForever)
                    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                head += "Connection: close\r\n\r\n";
                socket->write(head);
                if (response.closeAfterHeaders) {
                    // Half the body, then abort() resets the connection; a 10-byte body sends 5
                    // bytes against an announced length of 10.
                    socket->write(response.body.left(response.body.size() / 2));
                    socket->flush();
                    socket->abort();
                    return;
                }
                if (response.dripEveryMs <= 0 && !response.streamForever) {
                    socket->write(response.body);
                    socket->disconnectFromHost();
                    return;
                }
                // Piece by piece on a timer owned by the socket (it stops when the client goes).
                auto* timer = new QTimer(socket);
                auto at = std::make_shared<qsizetype>(0);
                // A drip sends at least 1 byte per tick; streamForever without a drip sends the
                // whole body each tick.
                const int piece = response.dripEveryMs > 0 ? std::max(1, response.dripBytes) : int(response.body.size());
                // The socket is the context object, so the slot goes away with the socket, and the
                // state check stops the timer once the client has disconnected.
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, response, at, piece] {
                    if (socket->state() != QAbstractSocket::ConnectedState) {
                        timer->stop();
                        return;
                    }
                    // At the end of the body a finite reply closes, while streamForever starts
                    // again from byte 0.
                    if (*at >= response.body.size()) {
                        if (!response.streamForever) {
                            timer->stop();
                            socket->disconnectFromHost();
                            return;
                        }
                        *at = 0;
                    }
                    socket->write(response.body.mid(*at, piece));
                    *at += piece;
                });
                // The interval is at least 1 ms, so streamForever with dripEveryMs 0 repeats the
                // body every millisecond.
                timer->start(std::max(1, response.dripEveryMs));
            };
            // With the socket as context, a delayed reply is dropped if the socket is deleted
            // before the delay ends.
            if (response.delayMs > 0)
                QTimer::singleShot(response.delayMs, socket, send);
            else
                send();
        });
    }
}
