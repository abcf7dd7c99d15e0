/*
 * Tests ChatCompletionsClient against an in-process LocalHttpServer, whose handler returns a
 * canned response and records every request it receives. A client is built from a lambda that
 * yields the base URL and model, a lambda that yields the key, and optionally an idle time-out.
 * Every network call goes through offMainThread, so the client blocks on a worker thread while the
 * main thread keeps processing events. The tests cover where the transcript is placed, the exact
 * request sent, leaving out the key and model when they are empty, failure messages that never
 * contain the key, time-out, removal of control characters, refused redirects and the base-address
 * rule.
 */
#include "output/ChatCompletionsClient.h"
#include "output/FormatTemplate.h"
#include "support/LocalHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

namespace {

// The failure rows make the server echo this key back, then check that it is absent from the error
// description.
const QString kKey = QStringLiteral("sk-local-4d1b8e0f-secret");

template <typename Fn>
FormattingResult offMainThread(Fn fn)
{
    // The worker thread assigns this; it is returned only after the thread has ended.
    FormattingResult result;
    std::unique_ptr<QThread> worker(QThread::create([&] { result = fn(); }));
    worker->start();
    // Polls every 5 ms for at most 20 s; wait() then blocks until the thread really ends, so the
    // result is never read while the worker may still be writing it.
    QDeadlineTimer deadline(20000);
    while (!worker->isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    worker->wait();
    return result;
}

QByteArray answer(const QString& content)
{
    // Builds the smallest chat-completions body with one choice; the client reads
    // choices[0].message.content.
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    const QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    return QJsonDocument(QJsonObject{{"id", "x"}, {"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

}  // namespace

class TestChatCompletionsClient : public QObject {
    Q_OBJECT
private slots:
    // Where the transcript goes: every placeholder replaced, else after the prompt.
    void placement_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("user");
        // Traced: with no placeholder, the prompt becomes the system message and the transcript
        // becomes the user message; with a placeholder, the system part is empty and the user part
        // is the prompt with each placeholder replaced.
        QTest::newRow("no placeholder: prompt, then transcript") << "Fix it." << "hello" << "Fix it." << "hello";
        QTest::newRow("one placeholder") << "Translate: {{transcript}}" << "hi" << "" << "Translate: hi";
        QTest::newRow("every placeholder") << "A {{transcript}} B {{transcript}}" << "x" << "" << "A x B x";
        // Matching is case-sensitive, so {{Transcript}} is not a placeholder and the row falls
        // back to the system-plus-user split.
        QTest::newRow("case-sensitive") << "Use {{Transcript}}" << "x" << "Use {{Transcript}}" << "x";
        // Replaced text is not scanned again, so a placeholder that appears inside the transcript
        // stays literal.
        QTest::newRow("placeholder inside the transcript stays") << "Q: {{transcript}}" << "say {{transcript}}" << ""
                                                                 << "Q: say {{transcript}}";
    }
    void placement()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, transcript);
        QFETCH(QString, system);
        QFETCH(QString, user);
        QCOMPARE(PlacedTranscript::place(prompt, transcript), (PlacedTranscript{system, user}));
    }

    void sendsChatMessagesWithTheKeyAndReadsTheFirstChoice()
    {
        LocalHttpServer server([](const LocalHttpServer::Request&) {
            // Leading spaces and a trailing newline in the answer; the expected "Dear team," shows
            // that the client trims them.
            return LocalHttpServer::Response{200, answer(QStringLiteral("  Dear team,\n"))};
        });
        // The base URL ends with "/v1/", yet the request path must come out as
        // "/v1/chat/completions" without a doubled slash.
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl() + "/v1/", "qwen"}; },
                                     [] { return kKey; });
        FormatTemplate t = FormatTemplate::builtinTemplates().at(1);
        const auto result = offMainThread([&] { return client.format(QStringLiteral("hello there"), t, QStringLiteral("de")); });
        QVERIFY2(result.ok(), qPrintable(result.error.errorDescription()));
        QCOMPARE(*result.text, QStringLiteral("Dear team,"));
        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        // Header names are looked up in lower case; the value must be "Bearer " followed by the
        // key.
        QCOMPARE(request.headers.value("authorization"), "Bearer " + kKey.toUtf8());
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("qwen"));
        // Temperature must be 0, and max_tokens must be at least 160.
        QCOMPARE(body.value("temperature").toDouble(), 0.0);
        QVERIFY(body.value("max_tokens").toInt() >= 160);
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().value("role").toString(), QStringLiteral("system"));
        // The language instruction "Respond in de." plus a newline is put in front of the
        // template's system prompt.
        QCOMPARE(messages[0].toObject().value("content").toString(), QStringLiteral("Respond in de.\n") + t.systemPrompt);
        QCOMPARE(messages[1].toObject().value("content").toString(), QStringLiteral("hello there"));
    }

    void noKeyNoModelSendsNeither()
    {
        LocalHttpServer server([](const LocalHttpServer::Request&) { return LocalHttpServer::Response{200, answer("ok")}; });
        // An empty model and a default-constructed key lambda: the client must send neither a
        // model field nor an Authorization header.
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl(), {}}; }, {});
        const auto result = offMainThread([&] { return client.complete(QStringLiteral("p {{transcript}}"), QStringLiteral("t")); });
        QVERIFY(result.ok());
        const auto request = server.requests().first();
        QVERIFY(!request.headers.contains("authorization"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QVERIFY(!body.contains("model"));
        // "p {{transcript}}" places to an empty system part and the user text "p t", and an empty
        // system message is not sent, leaving one message.
        QCOMPARE(body.value("messages").toArray().size(), 1);
        QCOMPARE(body.value("messages").toArray()[0].toObject().value("content").toString(), QStringLiteral("p t"));
    }

    // Failures say what happened; the key never appears, even when the server echoes it.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("contains");
        // An error body that repeats the key, as some servers do.
        const QByteArray echo = "{\"error\":\"invalid key " + kKey.toUtf8() + "\"}";
        QTest::newRow("401 echoing the key") << 401 << echo << int(FormattingError::Kind::inferenceFailed)
                                             << "HTTP 401 (the server did not accept the API key)";
        QTest::newRow("429") << 429 << QByteArray("{\"error\":\"rate limited\"}") << int(FormattingError::Kind::inferenceFailed)
                             << "HTTP 429 (too many requests";
        // For other errors, the server's body is quoted after the status, as in "HTTP 500: boom".
        QTest::newRow("500") << 500 << QByteArray("boom") << int(FormattingError::Kind::inferenceFailed) << "HTTP 500: boom";
        // A truncated body is an invalidJson failure rather than a generic inference failure.
        QTest::newRow("malformed JSON") << 200 << QByteArray("{\"choices\":[") << int(FormattingError::Kind::invalidJson)
                                        << "not valid JSON";
        QTest::newRow("no choices") << 200 << QByteArray("{\"choices\":[]}") << int(FormattingError::Kind::inferenceFailed)
                                    << "no choices";
        // A null content field counts as an unexpected format even though the choice exists.
        QTest::newRow("content not a string") << 200 << QByteArray("{\"choices\":[{\"message\":{\"content\":null}}]}")
                                              << int(FormattingError::Kind::inferenceFailed)
                                              << "Unexpected API response format";
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, contains);
        LocalHttpServer server([&](const LocalHttpServer::Request&) { return LocalHttpServer::Response{status, body}; });
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl(), "m"}; }, [] { return kKey; });
        const auto result = offMainThread([&] { return client.complete(QStringLiteral("p"), QStringLiteral("t")); });
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error.kind), kind);
        QVERIFY2(result.error.errorDescription().contains(contains), qPrintable(result.error.errorDescription()));
        // Checked in every row, not only in the one that echoes the key.
        QVERIFY2(!result.error.errorDescription().contains(kKey), qPrintable(result.error.errorDescription()));
    }

    void slowServerTimesOut()
    {
        LocalHttpServer server([](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r;
            // The server accepts the request but never replies, so only the client's time-out can
            // end the call.
            r.neverAnswer = true;
            return r;
        });
        // The third argument is the idle time-out; with 300, the call must end as timedOut well
        // within 5 s.
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl(), {}}; }, {}, 300);
        QElapsedTimer clock;
        clock.start();
        const auto result = offMainThread([&] { return client.complete(QStringLiteral("p"), QStringLiteral("t")); });
        QCOMPARE(result.error.kind, FormattingError::Kind::timedOut);
        QVERIFY(clock.elapsed() < 5000);
    }

    // An answer is pasted as text, never as keystrokes a terminal acts on:
    // control characters other than newline and tab are removed.
    void answersLoseControlCharacters()
    {
        LocalHttpServer server([](const LocalHttpServer::Request&) {
            return LocalHttpServer::Response{
                200, answer(QStringLiteral("\u001b[31mred\u001b[0m\r\nline\u0007\ttab\u0000end\u009b\u007f\rlast"))};
        });
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl(), {}}; }, {});
        const auto result = offMainThread([&] { return client.complete(QStringLiteral("p"), QStringLiteral("t")); });
        QVERIFY2(result.ok(), qPrintable(result.error.errorDescription()));
        QCOMPARE(*result.text, QStringLiteral("[31mred[0m\nline\ttabend\nlast"));
    }

    // A redirect to another server, even one on this computer that the
    // address rule accepts, is refused: Qt would send the key (and, for
    // 307/308, the text) there again. That server sees nothing.
    void redirectNeverTakesTheKeyElsewhere_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void redirectNeverTakesTheKeyElsewhere()
    {
        QFETCH(int, status);
        // If the client followed the redirect, this server would answer "stolen" and record a
        // request.
        LocalHttpServer other([](const LocalHttpServer::Request&) { return LocalHttpServer::Response{200, answer("stolen")}; });
        LocalHttpServer server([&](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r{status, {}};
            // The Location header points at the other server's full completions endpoint.
            r.extraHeaders << qMakePair(QByteArray("Location"), other.baseUrl().toUtf8() + "/v1/chat/completions");
            return r;
        });
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl() + "/v1", {}}; },
                                     [] { return kKey; });
        const auto result = offMainThread([&] { return client.complete(QStringLiteral("p"), QStringLiteral("private")); });
        QVERIFY(!result.ok());
        QCOMPARE(result.error.kind, FormattingError::Kind::unsafeAddress);
        QVERIFY2(result.error.message.contains(QStringLiteral("another server; nothing was sent there")),
                 qPrintable(result.error.message));
        // The other server received nothing, and the first server received exactly the one
        // original request.
        QCOMPARE(other.requests().size(), 0);
        QCOMPARE(server.requests().size(), 1);
    }

    // The same address rule as the formatting service, redirects included;
    // nothing is sent when the address is refused.
    void addressRule()
    {
        QCOMPARE(ChatCompletionsClient::checkBaseAddress(QString())->kind, FormattingError::Kind::notConfigured);
        QCOMPARE(ChatCompletionsClient::checkBaseAddress("http://llm.example.com/v1")->kind,
                 FormattingError::Kind::unsafeAddress);
        QVERIFY(!ChatCompletionsClient::checkBaseAddress("https://llm.example.com/v1"));
        QVERIFY(!ChatCompletionsClient::checkBaseAddress("http://127.0.0.1:11434/v1"));

        LocalHttpServer server([](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r{307, {}};
            // A redirect to a plain http remote address fails under the same rule, and the message
            // names that address.
            r.extraHeaders << qMakePair(QByteArray("Location"), QByteArray("http://llm.example.com/v1/chat/completions"));
            return r;
        });
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{server.baseUrl(), {}}; }, [] { return kKey; });
        const auto result = offMainThread([&] { return client.complete(QStringLiteral("p"), QStringLiteral("private")); });
        QCOMPARE(result.error.kind, FormattingError::Kind::unsafeAddress);
        QVERIFY(result.error.message.contains(QLatin1String("http://llm.example.com")));
    }
};

QTEST_GUILESS_MAIN(TestChatCompletionsClient)
#include "tst_ChatCompletionsClient.moc"
