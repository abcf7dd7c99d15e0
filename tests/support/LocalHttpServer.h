#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <functional>

// A small real HTTP/1.1 server on 127.0.0.1 (or a given address) for tests. Each request is
// parsed (method, path, headers, body) and answered by the handler, which
// runs on the thread that owns the server (the test's main thread).
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> extraHeaders;
        int delayMs = 0;           // wait before answering
        bool neverAnswer = false;  // keep the connection open, send nothing
        bool closeAfterHeaders = false;  // announce the body, then drop the connection
        // Send the body `dripBytes` at a time, one piece every `dripEveryMs`
        // (0: all at once).
        int dripEveryMs = 0;
        int dripBytes = 1;
        // Send no length and the body again and again until the client goes.
        bool streamForever = false;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LocalHttpServer(Handler handler, QObject* parent = nullptr);
    // Listening on another address of this computer (one outside the
    // loopback interface stands in for a host on the network).
    LocalHttpServer(Handler handler, const QHostAddress& address, QObject* parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    QList<Request> requests() const { return m_requests; }

private:
    void onConnection();
    Handler m_handler;
    QTcpServer m_server;
    QList<Request> m_requests;
};
