#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"
#include "support/LocalHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

namespace {

// Runs a blocking client call on a worker thread while this thread's event
// loop serves the local HTTP server, as in the app.
template <typename Fn>
FormattingResult offMainThread(Fn fn)
{
    FormattingResult result;
    std::unique_ptr<QThread> worker(QThread::create([&] { result = fn(); }));
    worker->start();
    QDeadlineTimer deadline(20000);
    while (!worker->isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    worker->wait();
    return result;
}

FormatTemplate withPrompt(const QString& prompt)
{
    FormatTemplate t = FormatTemplate::builtinTemplates().at(1);
    t.systemPrompt = prompt;
    return t;
}

}  // namespace

class TestLlamaFormattingService : public QObject {
    Q_OBJECT
private slots:
    void sendsTheExchangeAndTrimsTheAnswer()
    {
        LocalHttpServer server([](const LocalHttpServer::Request&) {
            return LocalHttpServer::Response{200, R"({"text":"  Dear team,\n", "model":"x"})"};
        });
        LlamaFormattingService client([&] { return server.baseUrl(); });
        const auto result = offMainThread([&] {
            return client.format(QStringLiteral("hello there"), withPrompt(QStringLiteral("Email: {{transcript}}")),
                                 QStringLiteral("de"));
        });
        QVERIFY2(result.ok(), qPrintable(result.error.errorDescription()));
        QCOMPARE(*result.text, QStringLiteral("Dear team,"));
        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/format"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.size(), 2);
        QCOMPARE(body.value("transcript").toString(), QStringLiteral("hello there"));
        // The placeholder travels intact; the language line comes first.
        QCOMPARE(body.value("systemPrompt").toString(), QStringLiteral("Respond in de.\nEmail: {{transcript}}"));
        QVERIFY(!request.body.contains('\n'));  // compact
    }

    void languageLine_data()
    {
        QTest::addColumn<std::optional<QString>>("language");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("none") << std::optional<QString>() << "P";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "P";
        QTest::newRow("auto") << std::optional<QString>(QStringLiteral("auto")) << "P";
        QTest::newRow("Auto is case-sensitive") << std::optional<QString>(QStringLiteral("Auto")) << "Respond in Auto.\nP";
        QTest::newRow("de") << std::optional<QString>(QStringLiteral("de")) << "Respond in de.\nP";
    }
    void languageLine()
    {
        QFETCH(std::optional<QString>, language);
        QFETCH(QString, prompt);
        QCOMPARE(LlamaFormattingService::effectivePrompt(QStringLiteral("P"), language), prompt);
    }

    void emptyPromptSendsNothing()
    {
        LlamaFormattingService client([] { return QStringLiteral("https://example.invalid"); });
        const auto result = client.format(QStringLiteral("as is"), FormatTemplate::builtinTemplates().first(), QStringLiteral("de"));
        QCOMPARE(result.text, std::optional<QString>(QStringLiteral("as is")));
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        const QByteArray longBody(400, 'x');
        QTest::newRow("500") << 500 << QByteArray("boom") << int(FormattingError::Kind::inferenceFailed)
                             << "Formatting failed: HTTP 500: boom";
        QTest::newRow("201 with a valid body is a failure") << 201 << QByteArray(R"({"text":"ok"})")
                                                            << int(FormattingError::Kind::inferenceFailed)
                                                            << R"(Formatting failed: HTTP 201: {"text":"ok"})";
        QTest::newRow("404 body cut at 300 characters") << 404 << longBody << int(FormattingError::Kind::inferenceFailed)
                                                        << "Formatting failed: HTTP 404: " + QString(300, 'x');
        QTest::newRow("text is a number") << 200 << QByteArray(R"({"text":3})") << int(FormattingError::Kind::inferenceFailed)
                                          << "Formatting failed: Unexpected API response format";
        QTest::newRow("top level is an array") << 200 << QByteArray(R"(["text"])")
                                               << int(FormattingError::Kind::inferenceFailed)
                                               << "Formatting failed: Unexpected API response format";
        QTest::newRow("not JSON: the parser's error") << 200 << QByteArray("<html>") << int(FormattingError::Kind::invalidJson)
                                                      << QString();
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, description);
        LocalHttpServer server([&](const LocalHttpServer::Request&) { return LocalHttpServer::Response{status, body}; });
        LlamaFormattingService client([&] { return server.baseUrl(); });
        const auto result = offMainThread([&] { return client.callClaude(QStringLiteral("p"), QStringLiteral("t")); });
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error.kind), kind);
        if (!description.isEmpty())
            QCOMPARE(result.error.errorDescription(), description);
        else
            QVERIFY(!result.error.errorDescription().startsWith(QLatin1String("Formatting failed")));
    }

    void slowServerTimesOutAndCancellationAborts()
    {
        LocalHttpServer server([](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r;
            r.neverAnswer = true;
            return r;
        });
        LlamaFormattingService client([&] { return server.baseUrl(); }, 300);
        QElapsedTimer clock;
        clock.start();
        auto result = offMainThread([&] { return client.callClaude(QStringLiteral("p"), QStringLiteral("t")); });
        QCOMPARE(result.error.kind, FormattingError::Kind::timedOut);
        QVERIFY(clock.elapsed() < 5000);

        LlamaFormattingService patient([&] { return server.baseUrl(); });
        CancellationToken cancel;
        QTimer::singleShot(100, [cancel] { cancel.cancel(); });
        clock.restart();
        result = offMainThread([&] { return patient.callClaude(QStringLiteral("p"), QStringLiteral("t"), cancel); });
        QCOMPARE(result.error.kind, FormattingError::Kind::cancelled);
        QVERIFY(clock.elapsed() < 5000);
    }

    // Transcripts are private: they go only over https, or to this computer.
    void onlySafeAddressesAreUsed_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("unset") << "" << false;
        QTest::newRow("https") << "https://format.example.com" << true;
        QTest::newRow("http to a remote host") << "http://format.example.com" << false;
        QTest::newRow("http to localhost") << "http://localhost:8080" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:9000/base/" << true;
        QTest::newRow("http to ::1") << "http://[::1]:9000" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("garbage") << "not a url" << false;
        QTest::newRow("credentials in the address") << "https://user:secret@format.example.com" << false;
    }
    void onlySafeAddressesAreUsed()
    {
        QFETCH(QString, base);
        QFETCH(bool, accepted);
        QCOMPARE(!LlamaFormattingService::checkBaseAddress(base).has_value(), accepted);
        LlamaFormattingService client([&] { return base; });
        QCOMPARE(client.apiURL().isValid(), accepted);
        if (!accepted) {
            const auto r = client.callClaude(QStringLiteral("p"), QStringLiteral("t"));
            QVERIFY(!r.ok());
            QVERIFY(!r.error.errorDescription().isEmpty());
        }
    }

    // A redirect is held to the address rule: one to plain http on another
    // host is refused before anything is sent there; one that stays on this
    // computer is followed.
    void redirectsStayOnSafeAddresses()
    {
        LocalHttpServer target([](const LocalHttpServer::Request&) {
            return LocalHttpServer::Response{200, R"({"text":"followed"})"};
        });
        const QByteArray safe = target.baseUrl().toUtf8() + "/api/format";
        LocalHttpServer server([&](const LocalHttpServer::Request& request) {
            LocalHttpServer::Response r{307, {}};
            r.extraHeaders << qMakePair(QByteArray("Location"), request.path.startsWith("/safe")
                                                                    ? safe
                                                                    : QByteArray("http://format.example.com/api/format"));
            return r;
        });
        LlamaFormattingService unsafe([&] { return server.baseUrl(); });
        auto result = offMainThread([&] { return unsafe.callClaude(QStringLiteral("p"), QStringLiteral("private")); });
        QVERIFY(!result.ok());
        QCOMPARE(result.error.kind, FormattingError::Kind::unsafeAddress);
        QVERIFY2(result.error.message.contains(QLatin1String("http://format.example.com")), qPrintable(result.error.message));
        QCOMPARE(target.requests().size(), 0);

        LlamaFormattingService local([&] { return server.baseUrl() + QStringLiteral("/safe"); });
        result = offMainThread([&] { return local.callClaude(QStringLiteral("p"), QStringLiteral("private")); });
        QVERIFY2(result.ok(), qPrintable(result.error.errorDescription()));
        QCOMPARE(*result.text, QStringLiteral("followed"));
    }

    void apiUrlJoinsThePath()
    {
        LlamaFormattingService client([] { return QStringLiteral("http://127.0.0.1:9000/base/"); });
        QCOMPARE(client.apiURL().toString(), QStringLiteral("http://127.0.0.1:9000/base/api/format"));
    }
};

QTEST_GUILESS_MAIN(TestLlamaFormattingService)
#include "tst_LlamaFormattingService.moc"
