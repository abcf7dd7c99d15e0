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

    // A redirect is followed only on the same server, under the address
    // rule: one to plain http on another host, or to another server even on
    // this computer (another port), is refused before anything is sent
    // there (a 307/308 would send the transcript again); one to another path
    // of the same server is followed.
    void redirectsStayOnTheSameServer_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");  // empty: followed
        QTest::newRow("307 to plain http elsewhere") << QByteArray("/remote") << 307 << "neither https nor this computer";
        QTest::newRow("307 to another port here") << QByteArray("/port") << 307 << "another server";
        QTest::newRow("308 to another port here") << QByteArray("/port") << 308 << "another server";
        QTest::newRow("308 on the same server") << QByteArray("/same") << 308 << QString();
    }
    void redirectsStayOnTheSameServer()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QString, says);
        LocalHttpServer other([](const LocalHttpServer::Request&) {
            return LocalHttpServer::Response{200, R"({"text":"elsewhere"})"};
        });
        LocalHttpServer server([&](const LocalHttpServer::Request& request) {
            if (request.path == "/moved/api/format")
                return LocalHttpServer::Response{200, R"({"text":"followed"})"};
            LocalHttpServer::Response r{status, {}};
            const QByteArray target = path == "/remote" ? QByteArray("http://format.example.com/api/format")
                                      : path == "/port" ? other.baseUrl().toUtf8() + "/api/format"
                                                        : QByteArray("/moved/api/format");
            r.extraHeaders << qMakePair(QByteArray("Location"), target);
            return r;
        });
        LlamaFormattingService client([&] { return server.baseUrl() + QString::fromLatin1(path); });
        const auto result = offMainThread([&] { return client.callClaude(QStringLiteral("p"), QStringLiteral("private")); });
        QCOMPARE(other.requests().size(), 0);
        if (says.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.error.errorDescription()));
            QCOMPARE(*result.text, QStringLiteral("followed"));
            QCOMPARE(server.requests().size(), 2);
            QVERIFY(server.requests().last().body.contains("private"));
            return;
        }
        QVERIFY(!result.ok());
        QCOMPARE(result.error.kind, FormattingError::Kind::unsafeAddress);
        QVERIFY2(result.error.message.contains(says), qPrintable(result.error.message));
        QCOMPARE(server.requests().size(), 1);
    }

    // The whole exchange has one time limit, and an answer has a size limit:
    // a server that drips a valid answer or streams without end holds the
    // dictation no longer than the limit and does not fill the memory.
    void drippingOrEndlessAnswersAreCutOff_data()
    {
        QTest::addColumn<int>("dripEveryMs");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("says");
        using Kind = FormattingError::Kind;
        QTest::newRow("drips a byte every 40 ms") << 40 << false << QByteArray(R"({"text":"a slow but valid answer"})")
                                                  << int(Kind::timedOut) << "timed out";
        QTest::newRow("streams without end") << 1 << true << QByteArray(64 * 1024, 'x') << int(Kind::inferenceFailed)
                                             << "larger than 1 MB";
        QTest::newRow("announces 2 MB") << 0 << false << QByteArray(2000000, ' ') << int(Kind::inferenceFailed)
                                        << "larger than 1 MB";
    }
    void drippingOrEndlessAnswersAreCutOff()
    {
        QFETCH(int, dripEveryMs);
        QFETCH(bool, endless);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, says);
        LocalHttpServer server([&](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r{200, body};
            r.dripEveryMs = dripEveryMs;
            r.dripBytes = endless ? int(body.size()) : 1;
            r.streamForever = endless;
            return r;
        });
        LlamaFormattingService client([&] { return server.baseUrl(); }, 600);
        QElapsedTimer clock;
        clock.start();
        const auto result = offMainThread([&] { return client.callClaude(QStringLiteral("p"), QStringLiteral("t")); });
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error.kind), kind);
        QVERIFY2(result.error.errorDescription().contains(says), qPrintable(result.error.errorDescription()));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void apiUrlJoinsThePath()
    {
        LlamaFormattingService client([] { return QStringLiteral("http://127.0.0.1:9000/base/"); });
        QCOMPARE(client.apiURL().toString(), QStringLiteral("http://127.0.0.1:9000/base/api/format"));
    }
};

QTEST_GUILESS_MAIN(TestLlamaFormattingService)
#include "tst_LlamaFormattingService.moc"
