#include "llm/GgufFile.h"
#include "llm/LocalFormattingProvider.h"
#include "llm/LocalLanguageModel.h"
#include "output/FormatTemplate.h"
#include "speech/engine/ComputeGate.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A GGUF header with the given counts and nothing else.
QByteArray header(quint32 version, quint64 tensors, quint64 kvs)
{
    QByteArray h("GGUF");
    h.append(reinterpret_cast<const char*>(&version), 4);
    h.append(reinterpret_cast<const char*>(&tensors), 8);
    h.append(reinterpret_cast<const char*>(&kvs), 8);
    return h;
}

}  // namespace

// The on-device model with the real test model (scripts/fetch-llm.sh:
// Gemma 3 270M, Q4_K_M), and the refusal of files that are no such model.
class TestLocalLanguageModel : public QObject {
    Q_OBJECT
    QString m_model;
    QByteArray m_bytes;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_model = testenv::testLanguageModelPath();
        if (m_model.isEmpty())
            QFAIL("no test language model: run scripts/fetch-llm.sh (or set WENDRA_TEST_LLM)");
        m_bytes = readAll(m_model);
        QVERIFY(m_bytes.size() > 1000000);
    }

    void realModelPassesTheCheck()
    {
        const gguf::Checked c = gguf::check(m_model);
        QVERIFY2(c.summary.has_value(), qPrintable(c.problem));
        QCOMPARE(c.summary->architecture, QStringLiteral("gemma3"));
        QVERIFY(c.summary->tensorCount > 0);
    }

    // Files that are not a usable language model are refused with a sentence,
    // by the check and by the provider (which never hands them to llama.cpp).
    void brokenOrForeignFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("says");
        const QByteArray& real = m_bytes;
        QTest::newRow("empty") << QByteArray() << "not a language model in GGUF format";
        QTest::newRow("cut at 20 bytes") << real.left(20) << "not a language model in GGUF format";
        QTest::newRow("cut inside the metadata") << real.left(4096) << "damaged or incomplete";
        QTest::newRow("cut inside the tensor data") << real.left(real.size() / 2) << "damaged or incomplete";
        QTest::newRow("last 64 bytes missing") << real.left(real.size() - 64) << "damaged or incomplete";
        QTest::newRow("whisper.cpp ggml model") << QByteArray("lmgg").append(QByteArray(4096, '\1'))
                                                << "not a language model in GGUF format";
        QTest::newRow("zip archive") << QByteArray("PK\3\4").append(QByteArray(4096, '\0'))
                                     << "not a language model in GGUF format";
        QTest::newRow("unknown version") << header(7, 1, 1).append(QByteArray(64, '\0')) << "version 7";
        QTest::newRow("absurd counts") << header(3, quint64(1) << 60, quint64(1) << 60).append(QByteArray(64, '\0'))
                                       << "damaged or incomplete";
        QTest::newRow("no metadata, no architecture") << header(3, 0, 0).append(QByteArray(64, '\0'))
                                                      << "not a language model";
        QByteArray wrongType = real;
        // The first metadata entry's type field set to a type that does not exist.
        const quint64 keyLength = *reinterpret_cast<const quint64*>(real.constData() + 24);
        const qsizetype typeAt = 24 + 8 + qsizetype(keyLength);
        *reinterpret_cast<quint32*>(wrongType.data() + typeAt) = 99;
        QTest::newRow("unknown metadata type") << wrongType << "damaged or incomplete";
    }
    void brokenOrForeignFilesAreRefused()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, says);
        const QString path = m_dir.filePath(QStringLiteral("model.gguf"));
        write(path, data);
        const gguf::Checked c = gguf::check(path);
        QVERIFY(!c.summary);
        QVERIFY2(c.problem.contains(says), qPrintable(c.problem));
        QVERIFY(c.problem.contains(QStringLiteral("model.gguf")));

        LocalFormattingProvider provider([path] { return path; });
        const FormattingResult r = provider.complete(QStringLiteral("Fix it."), QStringLiteral("hello"));
        QVERIFY(!r.ok());
        QCOMPARE(r.error.kind, FormattingError::Kind::notConfigured);
        QCOMPARE(r.error.message, c.problem);
    }

    // A prompt gives a non-empty answer within the token bound, and the same
    // answer again (greedy decoding).
    void answersBoundedAndDeterministic()
    {
        LocalLanguageModel model(m_model);
        QVERIFY2(model.isLoaded(), qPrintable(model.loadError()));
        LocalLanguageModel::Limits limits;
        limits.maxTokens = 24;
        limits.threads = 1;  // no spinning beside the other tests on a shared machine
        const PlacedTranscript input =
            PlacedTranscript::place(FormatTemplate::builtinTemplates().at(1).systemPrompt,
                                    QStringLiteral("um so the meeting is on tuesday at ten"));
        const auto first = model.generate(input, limits, {});
        QVERIFY2(first.text.has_value(), qPrintable(first.error.errorDescription()));
        QVERIFY(!first.text->isEmpty());
        qInfo("first token after %.0f ms, %d tokens in %.0f ms: %s", first.firstTokenMs, first.generatedTokens,
              first.totalMs, qPrintable(*first.text));
        QVERIFY(first.generatedTokens > 0 && first.generatedTokens <= 24);
        QVERIFY(first.promptTokens > 10);
        const auto second = model.generate(input, limits, {});
        QCOMPARE(second.text, first.text);
        QVERIFY(model.layout(input).contains(QStringLiteral("um so the meeting")));
    }

    // Cancelling stops a long generation within a second; a speech call
    // waiting for the engine gets in between two tokens.
    void cancellationAndSpeechFirst()
    {
        LocalLanguageModel model(m_model);
        QVERIFY(model.isLoaded());
        LocalLanguageModel::Limits limits;
        limits.maxTokens = 4000;  // bounded by the cancellation long before
        limits.maxTime = std::chrono::seconds(60);
        limits.threads = 1;
        CancellationToken cancel;
        std::atomic<int> pieces{0};
        std::atomic<bool> finished{false};
        using Clock = std::chrono::steady_clock;
        std::atomic<Clock::rep> cancelledAt{0};
        qint64 speechWaited = -1;
        std::thread canceller([&] {
            while (pieces.load() < 3 && !finished.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (finished.load())
                return;
            // Speech asks for the engine while the model generates: it gets in quickly.
            QElapsedTimer wait;
            wait.start();
            {
                ComputeGate::Ticket speech(ComputeGate::shared(), ComputeGate::Priority::speech);
                speechWaited = wait.elapsed();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            cancelledAt = Clock::now().time_since_epoch().count();
            cancel.cancel();
        });
        const auto g = model.generate(PlacedTranscript::place(QStringLiteral("Write a very long story."),
                                                              QStringLiteral("Once upon a time")),
                                      limits, cancel, [&](const QString&) { ++pieces; });
        const auto stoppedAt = Clock::now().time_since_epoch().count();
        finished = true;
        canceller.join();
        QVERIFY2(speechWaited >= 0 && speechWaited < 1000, qPrintable(QString::number(speechWaited)));
        QCOMPARE(g.error.kind, FormattingError::Kind::cancelled);
        QVERIFY(!g.text);
        QVERIFY(cancelledAt.load() != 0);
        const qint64 stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Clock::duration(stoppedAt - cancelledAt.load())).count();
        QVERIFY2(stopMs < 1000, qPrintable(QString::number(stopMs)));
    }

    void timeLimitEndsTheCall()
    {
        LocalLanguageModel model(m_model);
        LocalLanguageModel::Limits limits;
        limits.maxTokens = 4000;
        limits.maxTime = std::chrono::milliseconds(1);  // ends inside the prompt
        QElapsedTimer clock;
        clock.start();
        const auto g = model.generate(PlacedTranscript::place(QStringLiteral("Write a very long story."), QStringLiteral("x")),
                                      limits, {});
        QCOMPARE(g.error.kind, FormattingError::Kind::timedOut);
        QVERIFY(!g.text);
        QVERIFY(clock.elapsed() < 2000);
    }
};

QTEST_GUILESS_MAIN(TestLocalLanguageModel)
#include "tst_LocalLanguageModel.moc"
