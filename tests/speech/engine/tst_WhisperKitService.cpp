// The model service's promises, with a scripted engine: error order, the
// 5 s chunking and its joins, published state across loads and deletions,
// serialised engine calls and cancellation.
#include "FakeRecognizer.h"
#include "speech/engine/WhisperKitService.h"
#include "support/TestEnv.h"

#include <QtConcurrent>
#include <QtTest>

using ServiceCode = WhisperKitServiceError::Code;

class TestWhisperKitService : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    std::shared_ptr<FakeRecognizerLog> m_log;
    QList<QStringList> m_script;
    int m_delayMs = 0;
    int m_failOnCall = -1;
    QString m_failLoadWith;  // non-empty: opening a model throws this

    std::unique_ptr<WhisperKitService> makeService(const QString& dir)
    {
        WhisperKitService::Config c;
        c.modelsDirectory = dir;
        c.downloadBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9/none"); };
        c.openModel = [this](const QString& path, const QByteArray&) -> std::unique_ptr<SpeechRecognizer> {
            if (!m_failLoadWith.isEmpty())
                throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, m_failLoadWith);
            if (!QFileInfo(path).isFile())
                throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, path);
            return std::make_unique<FakeRecognizer>(m_log, m_script, m_delayMs, m_failOnCall);
        };
        return std::make_unique<WhisperKitService>(c);
    }

    static void sideload(WhisperKitService& s, ModelSize size)
    {
        QDir().mkpath(s.modelFolder(size));
        QFile f(s.modelFile(size));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ggml stand-in");
    }

    static void waitFor(QFuture<void> future)
    {
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    }

    static ServiceCode serviceError(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const WhisperKitServiceError& e) {
            return e.code();
        }
        qFatal("no WhisperKitServiceError thrown");
    }

private slots:
    void init()
    {
        m_log = std::make_shared<FakeRecognizerLog>();
        m_script = {{QStringLiteral(" Hello world.")}};
        m_delayMs = 0;
        m_failOnCall = -1;
        m_failLoadWith.clear();
    }

    void modelNotLoadedComesBeforeEmptyAudio()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        QCOMPARE(serviceError([&] { s->transcribe({}); }), ServiceCode::modelNotLoaded);
        QCOMPARE(serviceError([&] { s->transcribe(std::vector<float>(100)); }), ServiceCode::modelNotLoaded);
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(serviceError([&] { s->transcribe({}); }), ServiceCode::emptyAudio);
        QVERIFY(m_log->callSizes.isEmpty());  // the engine never sees an empty buffer
        QCOMPARE(WhisperKitServiceError(ServiceCode::modelNotLoaded).description(),
                 QStringLiteral("WhisperKit model is not loaded. Call loadModel(size:) first."));
        QCOMPARE(WhisperKitServiceError(ServiceCode::emptyAudio).description(),
                 QStringLiteral("Audio buffer is empty. Nothing to transcribe."));
    }

    void longAudioIsCutIntoFiveSecondChunks_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<qsizetype>>("chunks");
        QTest::newRow("one sample") << 1 << QList<qsizetype>{1};
        QTest::newRow("exactly 80000: one pass") << 80000 << QList<qsizetype>{80000};
        QTest::newRow("80001: 80000 and 1") << 80001 << QList<qsizetype>{80000, 1};
        QTest::newRow("160000: two full chunks") << 160000 << QList<qsizetype>{80000, 80000};
        QTest::newRow("200000: rest last") << 200000 << QList<qsizetype>{80000, 80000, 40000};
    }

    void longAudioIsCutIntoFiveSecondChunks()
    {
        QFETCH(int, samples);
        QFETCH(QList<qsizetype>, chunks);
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        s->transcribe(std::vector<float>(size_t(samples), 0.1f), QStringLiteral("de"));
        QCOMPARE(m_log->callSizes, chunks);
        QCOMPARE(m_log->languages, QStringList(chunks.size(), QStringLiteral("de")));
    }

    void chunkTextsAreCleanedAloneAndEmptyOnesDropped_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<QStringList>>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("single pass joins segments and cleans")
            << 80000 << QList<QStringList>{{QStringLiteral("<|0.00|> Hello"), QStringLiteral(" world.<|2.00|>")}}
            << QStringLiteral("Hello world.");
        QTest::newRow("single pass, nothing heard: empty string")
            << 80000 << QList<QStringList>{{QStringLiteral("[BLANK_AUDIO]")}} << QString();
        QTest::newRow("single pass, no segments") << 1000 << QList<QStringList>{{}} << QString();
        QTest::newRow("chunks joined by one space")
            << 160001
            << QList<QStringList>{{QStringLiteral(" one.")}, {QStringLiteral(" two")}, {QStringLiteral("three ")}}
            << QStringLiteral("one. two three");
        QTest::newRow("empty chunk adds not even a space")
            << 240000
            << QList<QStringList>{{QStringLiteral(" Start.")}, {QStringLiteral("[BLANK_AUDIO]")}, {QStringLiteral(" End.")}}
            << QStringLiteral("Start. End.");
        QTest::newRow("every chunk empty") << 160000 << QList<QStringList>{{QStringLiteral(" ")}, {}}
                                           << QString();
        QTest::newRow("each chunk cleaned on its own")
            << 160000 << QList<QStringList>{{QStringLiteral("it 's")}, {QStringLiteral("end.Next")}}
            << QStringLiteral("it's end. Next");
    }

    void chunkTextsAreCleanedAloneAndEmptyOnesDropped()
    {
        QFETCH(int, samples);
        QFETCH(QList<QStringList>, script);
        QFETCH(QString, expected);
        m_script = script;
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(s->transcribe(std::vector<float>(size_t(samples), 0.1f)), expected);
    }

    void engineErrorInALaterChunkEndsTheCall()
    {
        m_failOnCall = 1;
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        try {
            s->transcribe(std::vector<float>(240000, 0.1f));
            QFAIL("error swallowed");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::engineFailure);
        }
        QCOMPARE(m_log->callSizes.size(), 2);  // nothing after the failing chunk
    }

    void loadPublishesStateOnTheMainThreadAndPrewarms()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::medium);
        QList<QThread*> threads;
        QList<bool> loadedValues;
        connect(s.get(), &WhisperKitService::isModelLoadedChanged, this, [&](bool v) {
            threads << QThread::currentThread();
            loadedValues << v;
        }, Qt::DirectConnection);
        connect(s.get(), &WhisperKitService::currentModelSizeChanged, this,
                [&](ModelSize) { threads << QThread::currentThread(); }, Qt::DirectConnection);
        QFuture<void> f = s->loadModel(ModelSize::medium);
        waitFor(f);
        QVERIFY(s->isModelLoaded());
        QCOMPARE(s->downloadProgress(), 1.0);
        QCOMPARE(s->currentModelSize(), ModelSize::medium);
        QCOMPARE(loadedValues, QList<bool>{true});
        for (QThread* t : threads)
            QCOMPARE(t, QThread::currentThread());
        QCOMPARE(m_log->prewarms, 1);
    }

    void failedLoadKeepsCurrentModelSize()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::medium);
        sideload(*s, ModelSize::small);
        waitFor(s->loadModel(ModelSize::medium));
        QCOMPARE(s->currentModelSize(), ModelSize::medium);

        m_failLoadWith = QStringLiteral("damaged on purpose");
        QFuture<void> f = s->loadModel(ModelSize::small);
        QVERIFY(!s->isModelLoaded());  // dropped at once, before the worker runs
        waitFor(f);
        try {
            f.waitForFinished();
            QFAIL("failure not reported");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::invalidModelFile);
            QVERIFY(e.message().contains(QStringLiteral("damaged on purpose")));
        }
        QVERIFY(!s->isModelLoaded());
        QCOMPARE(s->downloadProgress(), 0.0);
        QCOMPARE(s->currentModelSize(), ModelSize::medium);
        QCOMPARE(serviceError([&] { s->transcribe(std::vector<float>(10)); }), ServiceCode::modelNotLoaded);
    }

    void transcriptionDuringALoadFailsWithModelNotLoaded()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QFuture<void> f = s->loadModel(ModelSize::small);
        QCOMPARE(serviceError([&] { s->transcribe(std::vector<float>(10)); }), ServiceCode::modelNotLoaded);
        waitFor(f);
        QCOMPARE(s->transcribe(std::vector<float>(10)), QStringLiteral("Hello world."));
    }

    void deletingTheCurrentModelUnloadsIt()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        sideload(*s, ModelSize::medium);
        s->loadModelBlocking(ModelSize::small);
        QSignalSpy loaded(s.get(), &WhisperKitService::isModelLoadedChanged);

        s->deleteModel(ModelSize::medium);  // not the current one: only the folder goes
        QVERIFY(!QFileInfo::exists(s->modelFolder(ModelSize::medium)));
        QCoreApplication::processEvents();
        QVERIFY(s->isModelLoaded());
        QCOMPARE(loaded.count(), 0);

        s->deleteModel(ModelSize::small);
        QVERIFY(!QFileInfo::exists(s->modelFolder(ModelSize::small)));
        QCOMPARE(serviceError([&] { s->transcribe(std::vector<float>(10)); }), ServiceCode::modelNotLoaded);
        QTRY_VERIFY(!s->isModelLoaded());
        QCOMPARE(s->downloadProgress(), 0.0);
        QCOMPARE(s->currentModelSize(), ModelSize::small);

        s->deleteModel(ModelSize::small);  // already gone: nothing happens
        QCoreApplication::processEvents();
        QCOMPARE(loaded.count(), 1);
    }

    void availableModelsListsOnlyFoldersInOrder()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        QCOMPARE(s->availableModels(), QList<ModelSize>{});
        QFile plain(s->modelFolder(ModelSize::small));  // a plain file named like a model
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QDir().mkpath(s->modelFolder(ModelSize::medium));
        QDir().mkpath(dir.filePath(QStringLiteral(".openai_whisper-small.download")));
        QCOMPARE(s->availableModels(), QList<ModelSize>{ModelSize::medium});
        QFile::remove(s->modelFolder(ModelSize::small));
        QDir().mkpath(s->modelFolder(ModelSize::small));
        QCOMPARE(s->availableModels(), (QList<ModelSize>{ModelSize::small, ModelSize::medium}));
    }

    void modelsDirectoryIsCreatedInTheDataFolder()
    {
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                 + QStringLiteral("/Wendra/Models");
        QCOMPARE(WhisperKitService::defaultModelsDirectory(), expected);
        QVERIFY(expected.startsWith(m_home.path()));
        WhisperKitService::Config c;
        c.modelsDirectory = expected;
        WhisperKitService s(c);
        QVERIFY(QFileInfo(expected).isDir());
    }

    void callersAreSerialisedAroundTheEngine()
    {
        m_delayMs = 20;
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QList<QFuture<QString>> futures;
        for (int i = 0; i < 4; ++i)
            futures << s->transcribeAsync(std::vector<float>(100000, 0.1f));
        for (auto& f : futures)
            QCOMPARE(f.result(), QStringLiteral("Hello world. Hello world."));
        QCOMPARE(m_log->callSizes.size(), 8);
        QCOMPARE(m_log->maxConcurrent, 1);
    }

    void cancellationStopsBeforeTheNextChunk()
    {
        m_delayMs = 50;
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        auto cancel = std::make_shared<std::atomic_bool>(false);
        QFuture<QString> f = s->transcribeAsync(std::vector<float>(800000, 0.1f), {}, cancel);
        QTRY_VERIFY(!m_log->callSizes.isEmpty());
        cancel->store(true);
        try {
            f.waitForFinished();
            QFAIL("cancelled call returned text");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::cancelled);
        }
        QVERIFY(m_log->callSizes.size() < 10);
    }
};

QTEST_GUILESS_MAIN(TestWhisperKitService)
#include "tst_WhisperKitService.moc"
