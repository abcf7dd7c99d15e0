/*
 * Starts a real OpenAI-compatible chat server as a child process on a free local port with an API
 * key, waits until it answers over HTTP, then drives ChatCompletionsClient against it.
 * initTestCase must succeed first: it fills m_base, which both tests' config lambdas read by
 * reference, and it owns the process that cleanupTestCase stops. Each test runs the client's
 * blocking call on a worker thread, polls until that thread finishes, and only then reads the
 * result. The right key must yield non-empty formatted text; a wrong key must yield an HTTP 401
 * whose description contains neither the wrong key nor the server's key.
 */
#include "output/ChatCompletionsClient.h"
#include "output/FormatTemplate.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

namespace {

// The key the server is started with; the wrong-key test checks that it never shows up in an error
// description.
const QString kKey = QStringLiteral("sk-wendra-test-93be1c55");

QString serverPython()
{
    // The environment variable wins; otherwise a fixed path under the cache folder of
    // WENDRA_REAL_HOME, falling back to the home directory when that is unset.
    QString p = qEnvironmentVariable("WENDRA_LLM_SERVER_PYTHON");
    if (p.isEmpty()) {
        QString home = qEnvironmentVariable("WENDRA_REAL_HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        p = home + QStringLiteral("/.cache/wendra/llm-server/llama-cpp-python-0.3.36/bin/python");
    }
    // An empty result means no interpreter exists at the chosen path, which initTestCase reports
    // as a failure.
    return QFileInfo::exists(p) ? p : QString();
}

quint16 freePort()
{
    // Listening on port 0 lets the system pick an unused port; the probe closes when it goes out
    // of scope, so the server can bind that port afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

// The OpenAI-compatible client against a real server written by others:
// llama-cpp-python's server (scripts/fetch-llm-server.sh) running the test
// model, started here with an API key.
class TestOpenAIServer : public QObject {
    Q_OBJECT
    QProcess m_server;
    // Base URL ending in /v1, set in initTestCase before any test runs.
    QString m_base;

private slots:
    void initTestCase()
    {
        const QString python = serverPython();
        const QString model = testenv::testLanguageModelPath();
        if (python.isEmpty())
            QFAIL("no llama-cpp-python server: run scripts/fetch-llm-server.sh (or set WENDRA_LLM_SERVER_PYTHON)");
        if (model.isEmpty())
            QFAIL("no test language model: run scripts/fetch-llm.sh (or set WENDRA_TEST_LLM)");
        const quint16 port = freePort();
        m_base = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
        // Merged channels let the readiness failure message show stdout and stderr together
        // through readAll.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // The server itself, started through a launcher that only turns off
        // llama.cpp's AMX weight buffers (see the launcher for why).
        m_server.start(python, {QStringLiteral(WENDRA_SOURCE_DIR "/tests/llm/run_llama_cpp_server.py"), "--model", model, "--host", "127.0.0.1", "--port",
                                QString::number(port), "--n_ctx", "1024", "--n_threads", "1", "--api_key", kKey,
                                "--model_alias", "gemma-test"});
        QVERIFY(m_server.waitForStarted(10000));
        // Ready once it answers; a request without the key is refused (401).
        QNetworkAccessManager manager;
        QElapsedTimer clock;
        clock.start();
        int status = 0;
        // Polls /models for at most 90 s and stops early if the process exits. A status of 0 means
        // no HTTP answer arrived yet (for example, a refused connection), so it waits 250 ms and
        // tries again; any real status, 401 or 200, ends the loop.
        while (clock.elapsed() < 90000 && m_server.state() == QProcess::Running) {
            QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(m_base + "/models")));
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // Blocks in a local event loop until this one reply finishes, so the status can be
            // read right after.
            loop.exec();
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            delete reply;
            if (status != 0)
                break;
            QTest::qWait(250);
        }
        // On failure, the last 2000 bytes of the server's output are included to show why it never
        // became ready.
        QVERIFY2(status == 401 || status == 200, qPrintable(QStringLiteral("server not ready (status %1): %2")
                                               .arg(status)
                                               .arg(QString::fromUtf8(m_server.readAll().right(2000)))));
    }

    void cleanupTestCase()
    {
        // Asks the server to stop, and kills it only if it has not exited within 5 s.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
    }

    void formatsThroughTheRealServer()
    {
        // The exchange is under test, not the speed of a shared machine: a
        // generous idle time-out for a server beside other model tests.
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{m_base, "gemma-test"}; },
                                     [] { return kKey; }, 180000);
        // Written by the worker thread and read only after that thread has finished.
        FormattingResult result;
        QThread* worker = QThread::create([&] {
            result = client.format(QStringLiteral("um so the meeting is on tuesday"),
                                   FormatTemplate::builtinTemplates().at(1), QStringLiteral("en"));
        });
        worker->start();
        // qWait keeps processing events on the main thread while the worker blocks inside the
        // client.
        while (!worker->isFinished())
            QTest::qWait(20);
        delete worker;
        // ok() is checked before dereferencing text, which holds a value only on success.
        QVERIFY2(result.ok(), qPrintable(result.error.errorDescription()));
        QVERIFY(!result.text->isEmpty());
    }

    void wrongKeyIsRefusedAndNeverShown()
    {
        const QString wrong = QStringLiteral("sk-wrong-key-5521aa");
        ChatCompletionsClient client([&] { return ChatCompletionsClient::Config{m_base, "gemma-test"}; },
                                     [&] { return wrong; });
        FormattingResult result;
        QThread* worker = QThread::create([&] { result = client.complete(QStringLiteral("Fix it."), QStringLiteral("hi")); });
        worker->start();
        while (!worker->isFinished())
            QTest::qWait(20);
        delete worker;
        QVERIFY(!result.ok());
        const QString text = result.error.errorDescription();
        QVERIFY2(text.contains(QStringLiteral("HTTP 401")), qPrintable(text));
        // Neither the key actually sent nor the server's real key may appear in what a user would
        // be shown.
        QVERIFY2(!text.contains(wrong) && !text.contains(kKey), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestOpenAIServer)
#include "tst_OpenAIServer.moc"
