#include "llm/GgufFile.h"
#include "llm/LanguageModelTrial.h"
#include "llm/LocalFormattingProvider.h"
#include "llm/LocalLanguageModel.h"
#include "output/FormatTemplate.h"
#include "speech/engine/ComputeGate.h"
#include "support/GgufBuilder.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <semaphore>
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
        // Found by fuzz_gguf: ggml's reader divides by every dimension.
        GgufBuilder zero;
        zero.set("general.architecture", GgufBuilder::string("llama"));
        zero.addTensor("token_embd.weight", QList<quint64>{8, 0});
        QTest::newRow("a tensor with a zero dimension") << zero.build() << "damaged or incomplete";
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

    // Entries llama.cpp reads through getters that assert (abort) on a wrong
    // type or length, each broken in a copy of the real model: the check
    // names the entry, and the provider refuses the file without handing it
    // to llama.cpp (which would abort this test).
    void craftedEntriesAreRefused_data()
    {
        using B = GgufBuilder;
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("says");
        const auto real = GgufBuilder::fromFile(m_bytes);
        QVERIFY(real);
        const gguf::Checked checked = gguf::check(m_model);
        QVERIFY(checked.summary);
        const quint64 vocabulary = quint64(checked.summary->vocabularySize);
        QVERIFY(vocabulary > 1000);
        // The data of the tensors is left out (the check meets these faults
        // in the metadata), except where the check's answer would be the
        // same for a file cut short.
        const auto with = [&](auto change, bool keepData = false) {
            GgufBuilder b = *real;
            if (!keepData)
                b.dropData();
            change(b);
            return b.build();
        };
        QTest::newRow("alignment a U8") << with([](B& b) { b.set("general.alignment", B::scalar(B::U8, B::raw<quint8>(32))); })
                                        << "general.alignment";
        QTest::newRow("alignment an array of one U32")
            << with([](B& b) { b.set("general.alignment", B::numbers<quint32>(B::U32, {32})); }) << "general.alignment";
        QTest::newRow("alignment not a power of two") << with([](B& b) { b.set("general.alignment", B::u32(48)); })
                                                      << "general.alignment";
        QTest::newRow("tokens not strings")
            << with([](B& b) { b.set("tokenizer.ggml.tokens", B::numbers<quint32>(B::U32, {1, 2, 3})); })
            << "tokenizer.ggml.tokens";
        QTest::newRow("two tokens alike") << with([&](B& b) {
            QList<QByteArray> tokens;
            for (quint64 i = 0; i < vocabulary; ++i)
                tokens << "t" + QByteArray::number(i == 7 ? 3 : i);
            b.set("tokenizer.ggml.tokens", B::strings(tokens));
        }) << "tokenizer.ggml.tokens";
        QTest::newRow("an empty token named like another") << with([&](B& b) {
            QList<QByteArray> tokens;
            for (quint64 i = 0; i < vocabulary; ++i)
                tokens << (i == 5 ? QByteArray() : i == 6 ? QByteArray("[EMPTY_5]") : "t" + QByteArray::number(i));
            b.set("tokenizer.ggml.tokens", B::strings(tokens));
        }) << "tokenizer.ggml.tokens";
        QTest::newRow("scores as bytes (read as floats: an over-read)")
            << with([&](B& b) { b.set("tokenizer.ggml.scores", B::array(B::U8, vocabulary, QByteArray(qsizetype(vocabulary), '\1'))); })
            << "tokenizer.ggml.scores";
        QTest::newRow("scores shorter than the vocabulary")
            << with([&](B& b) {
                   b.set("tokenizer.ggml.scores", B::array(B::F32, vocabulary - 1, QByteArray(qsizetype(vocabulary - 1) * 4, '\0')));
               })
            << "tokenizer.ggml.scores";
        QTest::newRow("token types as floats")
            << with([&](B& b) {
                   b.set("tokenizer.ggml.token_type", B::array(B::F32, vocabulary, QByteArray(qsizetype(vocabulary) * 4, '\0')));
               })
            << "tokenizer.ggml.token_type";
        QTest::newRow("token types as strings")
            << with([&](B& b) { b.set("tokenizer.ggml.token_type", B::strings({"a"})); }) << "tokenizer.ggml.token_type";
        QTest::newRow("merges not strings")
            << with([](B& b) { b.set("tokenizer.ggml.merges", B::numbers<quint32>(B::U32, {1})); }) << "tokenizer.ggml.merges";
        QTest::newRow("charsmap of floats")
            << with([](B& b) { b.set("tokenizer.ggml.precompiled_charsmap", B::numbers<float>(B::F32, {1})); })
            << "tokenizer.ggml.precompiled_charsmap";
        QTest::newRow("suppressed tokens as strings")
            << with([](B& b) { b.set("tokenizer.ggml.suppress_tokens", B::strings({"x"})); }) << "tokenizer.ggml.suppress_tokens";
        QTest::newRow("head counts as floats")
            << with([](B& b) { b.set("gemma3.attention.head_count", B::numbers<float>(B::F32, {4, 4})); })
            << "gemma3.attention.head_count";
        QTest::newRow("clamps as integers")
            << with([](B& b) { b.set("gemma3.swiglu_clamp_exp", B::numbers<qint32>(B::I32, {1})); })
            << "gemma3.swiglu_clamp_exp";
        QTest::newRow("xielu as integers") << with([](B& b) { b.set("xielu.beta", B::numbers<qint32>(B::I32, {1})); })
                                           << "xielu.beta";
        QTest::newRow("empty key") << with([](B& b) { b.append("", B::u32(1)); }, true) << "damaged or incomplete";
        QTest::newRow("repeated key") << with([](B& b) { b.append("general.name", B::string("again")); }, true)
                                      << "damaged or incomplete";
        QTest::newRow("one part of several")
            << with([](B& b) { b.set("split.count", B::scalar(B::U16, B::raw<quint16>(2))); }) << "split into several files";
    }
    void craftedEntriesAreRefused()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, says);
        const QString path = m_dir.filePath(QStringLiteral("crafted.gguf"));
        write(path, data);
        const gguf::Checked c = gguf::check(path);
        QVERIFY(!c.summary);
        QVERIFY2(c.problem.contains(says), qPrintable(c.problem));
        QVERIFY(c.problem.startsWith(QStringLiteral("\u201ccrafted.gguf\u201d")));

        LocalFormattingProvider provider([path] { return path; });
        const FormattingResult r = provider.complete(QStringLiteral("Fix it."), QStringLiteral("hello"));
        QCOMPARE(r.error.kind, FormattingError::Kind::notConfigured);
        QCOMPARE(r.error.message, c.problem);
    }

    // The copy the rewrites start from is itself accepted and loads: the
    // rows above fail for their one change.
    void rewrittenCopyLoads()
    {
        const QString path = m_dir.filePath(QStringLiteral("copy.gguf"));
        write(path, GgufBuilder::fromFile(m_bytes)->build());
        const gguf::Checked c = gguf::check(path);
        QVERIFY2(c.summary, qPrintable(c.problem));
        LocalLanguageModel model(path);
        QVERIFY2(model.isLoaded(), qPrintable(model.loadError()));
    }

    // A first load of a user's file waits for its trial; the trial's verdict
    // is kept, so a refused file is refused again without another trial, and
    // a file that passed is not tried again.
    void trialVerdictsAreKept()
    {
        QTemporaryDir store;
        int trials = 0;
        ModelProbe::Verdict verdict = ModelProbe::Verdict::crashed;
        LanguageModelTrials keeper([&] { return store.filePath(QStringLiteral("trials.json")); },
                                   [&](const QString&, const CancellationToken&) {
                                       ++trials;
                                       ModelProbe::Result r;
                                       r.started = true;
                                       r.verdict = verdict;
                                       r.code = 6;
                                       r.detail = QStringLiteral("signal 6, Aborted");
                                       return r;
                                   });
        const QString path = m_dir.filePath(QStringLiteral("own.gguf"));
        write(path, m_bytes.left(4096));
        const std::optional<QString> refused = keeper.clearToLoad(path, {});
        QVERIFY(refused);
        QCOMPARE(*refused, QStringLiteral("\u201cown.gguf\u201d crashed the language model engine when Wendra tried it "
                                          "in a separate process (signal 6, Aborted). Choose another model."));
        QCOMPARE(keeper.clearToLoad(path, {}), refused);
        QCOMPARE(trials, 1);
        // Another file at the same place (a new modification time) is tried anew.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        f.close();
        verdict = ModelProbe::Verdict::ok;
        QCOMPARE(keeper.clearToLoad(path, {}), std::nullopt);
        QCOMPARE(keeper.clearToLoad(path, {}), std::nullopt);
        QCOMPARE(trials, 2);
    }

    // The load never holds a lock the main thread waits for: unload()
    // (Delete in Settings, quitting) returns at once while a first load is
    // under way (here its trial, held open), and stops it; the request then
    // says why it got no answer, and the model is not kept.
    void unloadNeverWaitsForALoad()
    {
        std::binary_semaphore trialStarted{0};
        LocalFormattingProvider provider([this] { return m_model; });
        provider.trials().setRunner([&](const QString&, const CancellationToken& cancel) {
            trialStarted.release();
            while (!cancel.isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ModelProbe::Result r;
            r.started = true;
            r.cancelled = true;
            return r;
        });
        FormattingResult result;
        std::thread worker([&] { result = provider.complete(QStringLiteral("Fix it."), QStringLiteral("hello")); });
        QVERIFY(trialStarted.try_acquire_for(std::chrono::seconds(30)));
        QElapsedTimer clock;
        clock.start();
        provider.unload();
        const qint64 unloadMs = clock.elapsed();
        worker.join();
        QVERIFY2(unloadMs < 50, qPrintable(QString::number(unloadMs)));
        QVERIFY(!result.ok());
        QCOMPARE(result.error.kind, FormattingError::Kind::notConfigured);
        QVERIFY2(result.error.message.contains(QStringLiteral("removed in Settings while it was being loaded")),
                 qPrintable(result.error.message));

        // The caller's own cancellation stops a load too, and says so.
        CancellationToken cancel;
        cancel.cancel();
        LocalLanguageModel cancelled(m_model, cancel);
        QVERIFY(!cancelled.isLoaded());
        QVERIFY(cancelled.wasCancelled());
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

    // Small models loop: one line over and over until the token bound. The
    // answer ends at the first repeat (one copy kept); an answer that still
    // runs to the bound is refused (it was pasted, cut off mid-sentence).
    void repeatStart_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("keep");
        QTest::newRow("a line said again") << "I am a proud American.\nI am a proud American.\n" << 22;
        QTest::newRow("after other lines, blank line between")
            << "Dear Ann,\nsee you on Tuesday at ten.\n\nsee you on Tuesday at ten.\n" << 36;
        QTest::newRow("a pair of lines again, a heading dropped")
            << "The meeting is on Tuesday.\n\nAnswer:\nThe meeting is on Tuesday.\n\nAnswer:\n" << 26;
        QTest::newRow("a pair of lines again")
            << "- milk and eggs\n- bread\n- milk and eggs\n- bread\n" << 23;
        QTest::newRow("the repeat not yet whole") << "See you on Tuesday.\nSee you on Tue" << -1;
        QTest::newRow("two short lines alike stay") << "Thank you.\nThank you.\n" << -1;
        QTest::newRow("different lines") << "- milk and eggs\n- bread and butter\n" << -1;
        QTest::newRow("one line") << "See you on Tuesday at ten.\n" << -1;
    }
    void repeatStart()
    {
        QFETCH(QString, answer);
        QFETCH(int, keep);
        QCOMPARE(LocalLanguageModel::repeatStart(answer), qsizetype(keep));
    }

    // Without a chat template a model may answer and then go on with an
    // example of its own in the layout's headings: the answer ends there.
    void plainLayoutEnd_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("keep");
        QTest::newRow("next example") << "We meet on Tuesday.\n\nText:\num so we meet" << 20;
        QTest::newRow("a result heading") << "We meet on Tuesday.\nResult:\n" << 19;
        QTest::newRow("the word inside a line") << "The Result: we meet.\n" << -1;
        QTest::newRow("an answer alone") << "We meet on Tuesday." << -1;
    }
    void plainLayoutEnd()
    {
        QFETCH(QString, answer);
        QFETCH(int, keep);
        QCOMPARE(LocalLanguageModel::plainLayoutEnd(answer), qsizetype(keep));
    }

    void loopsEndAtTheFirstRepeatAndRunawaysAreRefused()
    {
        LocalLanguageModel model(m_model);
        QVERIFY(model.isLoaded());
        LocalLanguageModel::Limits limits;
        limits.threads = 1;
        // This model, asked to clean the famous sentence, writes a line of
        // its own over and over.
        const auto looped = model.generate(
            PlacedTranscript::place(FormatTemplate::builtinTemplates().at(1).systemPrompt,
                                    QStringLiteral("And so my fellow Americans, ask not what your country can do for "
                                                   "you, ask what you can do for your country.")),
            limits, {});
        QVERIFY2(looped.stoppedRepeating, "the fixture no longer loops: pick a text this model repeats itself on");
        QVERIFY(looped.text && !looped.text->isEmpty());
        QCOMPARE(LocalLanguageModel::repeatStart(*looped.text + QLatin1Char('\n')), qsizetype(-1));
        QVERIFY(!looped.hitTokenLimit);
        // An email of four words runs on past twice their length.
        const auto runaway = model.generate(
            PlacedTranscript::place(FormatTemplate::builtinTemplates().at(3).systemPrompt,
                                    QStringLiteral("once upon a time")),
            limits, {});
        QVERIFY2(runaway.hitTokenLimit, qPrintable(runaway.text.value_or(runaway.error.errorDescription())));
        QVERIFY(!runaway.text);
        QCOMPARE(runaway.error.kind, FormattingError::Kind::inferenceFailed);
        QVERIFY2(runaway.error.errorDescription().contains(QStringLiteral("did not end")),
                 qPrintable(runaway.error.errorDescription()));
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
