// The model service's promises, with a scripted engine: error order, the
// 30 s windows and their joins, published state across loads and deletions,
// serialised engine calls and cancellation.
#include "FakeRecognizer.h"
#include "speech/engine/WhisperKitService.h"
#include "support/TestEnv.h"

#include <QtConcurrent>
#include <QtTest>

using ServiceCode = WhisperKitServiceError::Code;

// Each test builds its own service over a temporary models folder. openModel is replaced, so every
// load yields a scripted FakeRecognizer that reports into m_log.
class TestWhisperKitService : public QObject {
    Q_OBJECT
private:
    // Gives the test its own home directory; the standard data location resolves beneath its path,
    // as modelsDirectoryIsCreatedInTheDataFolder checks.
    testenv::IsolatedHome m_home;
    // Shared with every FakeRecognizer a service opens. The tests read call sizes, languages, the
    // prewarm count and the peak concurrency from it.
    std::shared_ptr<FakeRecognizerLog> m_log;
    // Script, delay and failing call are handed over when a model is opened.
    // workingModelAnswersUntilTheNewOneIsReady expects a recogniser that is already open to keep
    // the script it was given.
    QList<QStringList> m_script;
    int m_delayMs = 0;
    // -1 disables the failure. emptyWindowsAddNothingAndFailuresEndTheCall sets it to 1 and
    // expects the log to end after two engine calls.
    int m_failOnCall = -1;
    QString m_failLoadWith;  // non-empty: opening a model throws this

    std::unique_ptr<WhisperKitService> makeService(const QString& dir)
    {
        WhisperKitService::Config c;
        c.modelsDirectory = dir;
        // A local address that serves nothing, so a load that needs a download cannot fetch a
        // model.
        c.downloadBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9/none"); };
        c.openModel = [this](const QString& path, const QByteArray&) -> std::unique_ptr<SpeechRecognizer> {
            if (!m_failLoadWith.isEmpty())
                throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, m_failLoadWith);
            // A sideloaded file only has to exist; its contents are never read here.
            if (!QFileInfo(path).isFile())
                throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, path);
            return std::make_unique<FakeRecognizer>(m_log, m_script, m_delayMs, m_failOnCall);
        };
        return std::make_unique<WhisperKitService>(c);
    }

    static void sideload(WhisperKitService& s, ModelSize size)
    {
        // Writes a file at modelFile(size) inside modelFolder(size), which is all that openModel
        // above checks before accepting the model.
        QDir().mkpath(s.modelFolder(size));
        QFile f(s.modelFile(size));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ggml stand-in");
    }

    static void waitFor(QFuture<void> future)
    {
        // QTRY spins the event loop while it waits, so anything the service posts to this thread
        // is delivered before the checks that follow.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
    }

    // Returns the code of a WhisperKitServiceError. Any other exception passes through, and a call
    // that throws nothing ends the whole run through qFatal.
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
    // Runs before each test function and restores the defaults that other tests change.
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
        // Without a model, even empty audio reports modelNotLoaded, so the model check comes
        // first.
        QCOMPARE(serviceError([&] { s->transcribe({}); }), ServiceCode::modelNotLoaded);
        QCOMPARE(serviceError([&] { s->transcribe(std::vector<float>(100)); }), ServiceCode::modelNotLoaded);
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        // Once a model is loaded, an empty buffer is turned away before it reaches the engine.
        QCOMPARE(serviceError([&] { s->transcribe({}); }), ServiceCode::emptyAudio);
        QVERIFY(m_log->callSizes.isEmpty());  // the engine never sees an empty buffer
        // Users read these: they name what to do, never a class or a call.
        QCOMPARE(WhisperKitServiceError(ServiceCode::modelNotLoaded).description(),
                 QStringLiteral("No speech model is loaded. Download one or choose a model file in Settings \u2192 Models."));
        QCOMPARE(WhisperKitServiceError(ServiceCode::emptyAudio).description(),
                 QStringLiteral("No audio was recorded, so there is nothing to transcribe."));
    }

    void upToThirtySecondsIsOnePass_data()
    {
        QTest::addColumn<int>("samples");
        QTest::newRow("one sample") << 1;
        QTest::newRow("5 s and one sample") << 80001;
        // 30 s at 16 kHz is 480000 samples, the longest input that still takes one pass; 80001 is
        // 5 s plus one sample.
        QTest::newRow("exactly 30 s") << 480000;
    }
    void upToThirtySecondsIsOnePass()
    {
        QFETCH(int, samples);
        // Both scripted pieces carry timestamp markers. The expected text shows the markers
        // removed, the pieces joined and the leading space trimmed.
        m_script = {{QStringLiteral("<|0.00|> Hello"), QStringLiteral(" world.<|2.00|>")}};
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(s->transcribe(std::vector<float>(size_t(samples), 0.1f), QStringLiteral("de")),
                 QStringLiteral("Hello world."));
        // Exactly one engine call takes the whole buffer, and the language is passed through
        // unchanged.
        QCOMPARE(m_log->callSizes, QList<qsizetype>{samples});
        QCOMPARE(m_log->languages, QStringList{QStringLiteral("de")});
    }

    // Longer audio goes in windows of at most 30 s. The recogniser here
    // reads where its clip starts from the audio (a slow ramp) and names one
    // segment per 8 s block of the recording; every block must come out
    // once, in order, and each window after the first must get the text
    // before it as context.
    void longAudioIsTakenInWindowsEndingAtSegmentEnds_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("oneLongSegment");
        QTest::newRow("45 s") << 45 << false;
        QTest::newRow("100 s") << 100 << false;
        QTest::newRow("45 s, one segment per window") << 45 << true;
    }
    void longAudioIsTakenInWindowsEndingAtSegmentEnds()
    {
        QFETCH(int, seconds);
        QFETCH(bool, oneLongSegment);
        // Sample i holds 0.1 + i·1e-7. This ramp lets the recogniser recover where its clip
        // starts: a first value near 0.1016 means a start near sample 16000, one second in.
        const qint64 total = qint64(seconds) * 16000;
        std::vector<float> audio(static_cast<size_t>(total));
        for (qint64 i = 0; i < total; ++i)
            audio[size_t(i)] = 0.1f + float(i) * 1e-7f;
        auto log = std::make_shared<QList<QPair<qint64, QString>>>();  // start, prompt
        WhisperKitService::Config c;
        c.modelsDirectory = QDir::tempPath() + QStringLiteral("/wendra-windows-test");
        // Prewarming is off. The path given to loadModelFileBlocking below is ignored by this
        // openModel.
        c.prewarm = false;
        c.openModel = [log, oneLongSegment](const QString&, const QByteArray&) -> std::unique_ptr<SpeechRecognizer> {
            struct Blocks : SpeechRecognizer {
                std::shared_ptr<QList<QPair<qint64, QString>>> log;
                bool oneLong = false;
                QStringList transcribe(const std::vector<float>&, const DecodingOptions&,
                                       const std::shared_ptr<std::atomic_bool>&) override { return {}; }
                QList<SpeechSegment> transcribeSegments(const std::vector<float>& s, const DecodingOptions& o,
                                                        const std::shared_ptr<std::atomic_bool>&) override
                {
                    // The start and length are in samples of the whole recording. Each call is
                    // logged with the prompt it received.
                    const qint64 start = qRound64((double(s.front()) - 0.1) / 1e-7);
                    const qint64 len = qint64(s.size());
                    log->append({start, o.prompt});
                    if (oneLong)
                        return {{QStringLiteral(" from %1 to %2,").arg(start / 16000).arg((start + len) / 16000), 0, len}};
                    QList<SpeechSegment> out;
                    constexpr qint64 block = 8 * 16000;
                    // Blocks are fixed 8 s slices of the whole recording, clipped to this clip and
                    // given bounds relative to it. A clip starting at 20 s begins with the last 4
                    // s of Block2. For the first 30 s window the segments end at 128000, 256000,
                    // 384000 and 480000.
                    for (qint64 b = start / block * block; b < start + len; b += block) {
                        const qint64 from = std::max(b, start) - start, to = std::min(b + block, start + len) - start;
                        out.append({QStringLiteral(" Block%1.").arg(b / block), from, to});
                    }
                    return out;
                }
                void prewarm() override {}
            };
            auto r = std::make_unique<Blocks>();
            r->log = log;
            r->oneLong = oneLongSegment;
            return r;
        };
        WhisperKitService s(c);
        s.loadModelFileBlocking(QStringLiteral("unused"));
        const QString text = s.transcribe(audio, DecodingOptions{});
        if (oneLongSegment) {
            // One segment for the whole window: its middle lies before the
            // cut, so it is kept and the next window starts at the cut, the
            // quietest point of the first window's last third.
            QCOMPARE(log->size(), 2);
            // The cut must fall in the last third of the first 30 s window, between samples 320000
            // and 480000. The text check then pins it to the second that begins at 20 s.
            QVERIFY(log->at(1).first >= 20 * 16000 && log->at(1).first < 30 * 16000);
            QVERIFY(text.startsWith(QLatin1String("from 0 to 30, from 20 to 45,")));
            return;
        }
        QStringList expected;
        // The expected text is blocks 0 to ⌈seconds/8⌉ − 1: six blocks for 45 s and thirteen for
        // 100 s.
        for (int b = 0; b * 8 < seconds; ++b)
            expected << QStringLiteral("Block%1.").arg(b);
        QCOMPARE(text, expected.join(QLatin1Char(' ')));
        for (const auto& call : *log)
            QVERIFY2(call.first == 0 || !call.second.isEmpty(), "a later window had no context");
        // This bounds the number of windows: at most 4 calls for 45 s and 7 for 100 s.
        QVERIFY(log->size() <= seconds / 20 + 2);
    }

    void emptyWindowsAddNothingAndFailuresEndTheCall()
    {
        m_script = {{QStringLiteral("[BLANK_AUDIO]")}};
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        // 700000 samples is about 44 s, more than one window. The silence tag of every window is
        // dropped, leaving an empty string.
        QCOMPARE(s->transcribe(std::vector<float>(700000, 0.1f)), QString());
        m_failOnCall = 1;
        QTemporaryDir dir2;
        auto failing = makeService(dir2.path());
        sideload(*failing, ModelSize::small);
        failing->loadModelBlocking(ModelSize::small);
        m_log->callSizes.clear();
        try {
            // 1200000 samples is 75 s, which needs at least three windows. The engine throws on a
            // later window, and the service must stop there.
            failing->transcribe(std::vector<float>(1200000, 0.1f));
            QFAIL("error swallowed");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::engineFailure);
        }
        QCOMPARE(m_log->callSizes.size(), 2);  // nothing after the failing window
    }

    void loadPublishesStateOnTheMainThreadAndPrewarms()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::medium);
        QList<QThread*> threads;
        QList<bool> loadedValues;
        // Direct connections run the lambdas in the emitting thread, so the recorded threads show
        // where each signal was emitted.
        connect(s.get(), &WhisperKitService::isModelLoadedChanged, this, [&](bool v) {
            threads << QThread::currentThread();
            loadedValues << v;
        }, Qt::DirectConnection);
        connect(s.get(), &WhisperKitService::currentModelSizeChanged, this,
                [&](ModelSize) { threads << QThread::currentThread(); }, Qt::DirectConnection);
        QFuture<void> f = s->loadModel(ModelSize::medium);
        waitFor(f);
        QVERIFY(s->isModelLoaded());
        // A model loaded from a sideloaded file reports download progress 1.0.
        QCOMPARE(s->downloadProgress(), 1.0);
        QCOMPARE(s->currentModelSize(), ModelSize::medium);
        // isModelLoadedChanged fires exactly once, with true.
        QCOMPARE(loadedValues, QList<bool>{true});
        for (QThread* t : threads)
            QCOMPARE(t, QThread::currentThread());
        // Loading calls prewarm exactly once on the new engine.
        QCOMPARE(m_log->prewarms, 1);
    }

    void failedLoadKeepsTheWorkingModel()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::medium);
        sideload(*s, ModelSize::small);
        waitFor(s->loadModel(ModelSize::medium));
        QCOMPARE(s->currentModelSize(), ModelSize::medium);
        QSignalSpy loaded(s.get(), &WhisperKitService::isModelLoadedChanged);

        // From here every openModel call throws, both for the small model and for the fresh
        // service below.
        m_failLoadWith = QStringLiteral("damaged on purpose");
        QFuture<void> f = s->loadModel(ModelSize::small);
        QVERIFY(s->isModelLoaded());  // the working model answers while the other one loads
        QCOMPARE(s->loadingSize(), ModelSize::small);
        waitFor(f);
        try {
            // waitForFinished rethrows the exception that the failed load stored in its future.
            f.waitForFinished();
            QFAIL("failure not reported");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::invalidModelFile);
            QVERIFY(e.message().contains(QStringLiteral("damaged on purpose")));
        }
        QVERIFY(s->isModelLoaded());
        // No isModelLoadedChanged at all: the working model stays loaded through the failed load.
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(s->currentModelSize(), ModelSize::medium);
        QCOMPARE(s->loadingSize(), std::nullopt);
        // lastLoadError holds a sentence for users, while the raw message travels in the
        // exception.
        QVERIFY2(s->lastLoadError().startsWith(QStringLiteral("The speech model file is damaged or not a Whisper model.")),
                 qPrintable(s->lastLoadError()));
        QCOMPARE(s->transcribe(std::vector<float>(10)), QStringLiteral("Hello world."));

        // With nothing loaded before, a failure leaves nothing loaded.
        auto fresh = makeService(dir.path());
        // m_failLoadWith is still set and small is sideloaded in the same folder, so this load
        // fails too and the service stays unloaded.
        waitFor(fresh->loadModel(ModelSize::small));
        QVERIFY(!fresh->isModelLoaded());
        QCOMPARE(serviceError([&] { fresh->transcribe(std::vector<float>(10)); }), ServiceCode::modelNotLoaded);
    }

    void workingModelAnswersUntilTheNewOneIsReady()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        sideload(*s, ModelSize::medium);
        s->loadModelBlocking(ModelSize::small);
        m_script = {{QStringLiteral(" From medium.")}};
        QFuture<void> f = s->loadModel(ModelSize::medium);
        // The small recogniser answers with the script it was opened with while medium is still
        // loading.
        QCOMPARE(s->transcribe(std::vector<float>(10)), QStringLiteral("Hello world."));
        QCOMPARE(s->currentModelSize(), ModelSize::small);
        waitFor(f);
        QCOMPARE(s->currentModelSize(), ModelSize::medium);
        QCOMPARE(s->transcribe(std::vector<float>(10)), QStringLiteral("From medium."));
    }

    void newerLoadCancelsAnOlderOne()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        // medium is not sideloaded, so this load would need a download.
        QFuture<void> first = s->loadModel(ModelSize::medium);  // would download
        QFuture<void> second = s->loadModel(ModelSize::small);
        // The newer load is awaited first. The older one must then end as cancelled, not as a
        // download failure.
        waitFor(second);
        waitFor(first);
        try {
            first.waitForFinished();
            QFAIL("the older load went on");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::cancelled);
        }
        QVERIFY(s->isModelLoaded());
        QCOMPARE(s->currentModelSize(), ModelSize::small);
        // A cancelled load leaves no error text and no medium folder.
        QVERIFY(s->lastLoadError().isEmpty());
        QVERIFY(!QFileInfo::exists(s->modelFolder(ModelSize::medium)));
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
        // Lets any queued signal arrive before the spy is checked.
        QCoreApplication::processEvents();
        QVERIFY(s->isModelLoaded());
        QCOMPARE(loaded.count(), 0);

        s->deleteModel(ModelSize::small);
        QVERIFY(!QFileInfo::exists(s->modelFolder(ModelSize::small)));
        // transcribe refuses at once, while isModelLoaded turns false only after events are
        // processed; hence the QTRY.
        QCOMPARE(serviceError([&] { s->transcribe(std::vector<float>(10)); }), ServiceCode::modelNotLoaded);
        QTRY_VERIFY(!s->isModelLoaded());
        QCOMPARE(s->downloadProgress(), 0.0);
        // After the deletion, currentModelSize still reports small and progress falls to 0.
        QCOMPARE(s->currentModelSize(), ModelSize::small);

        s->deleteModel(ModelSize::small);  // already gone: nothing happens
        QCoreApplication::processEvents();
        // The count stays at the single change caused by the first deletion of small.
        QCOMPARE(loaded.count(), 1);
    }

    void availableModelsListsOnlyFoldersInOrder()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        QCOMPARE(s->availableModels(), QList<ModelSize>{});
        // A plain file at a model folder's path does not count as a model.
        QFile plain(s->modelFolder(ModelSize::small));  // a plain file named like a model
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QDir().mkpath(s->modelFolder(ModelSize::medium));
        // A hidden folder ending in .download is not listed either.
        QDir().mkpath(dir.filePath(QStringLiteral(".openai_whisper-small.download")));
        QCOMPARE(s->availableModels(), QList<ModelSize>{ModelSize::medium});
        QFile::remove(s->modelFolder(ModelSize::small));
        QDir().mkpath(s->modelFolder(ModelSize::small));
        // Models are listed in size order, small before medium, even though small's folder was
        // made last.
        QCOMPARE(s->availableModels(), (QList<ModelSize>{ModelSize::small, ModelSize::medium}));
    }

    void modelsDirectoryIsCreatedInTheDataFolder()
    {
        // Under the isolated home, QStandardPaths resolves this location beneath m_home.
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                 + QStringLiteral("/Wendra/Models");
        QCOMPARE(WhisperKitService::defaultModelsDirectory(), expected);
        QVERIFY(expected.startsWith(m_home.path()));
        WhisperKitService::Config c;
        c.modelsDirectory = expected;
        WhisperKitService s(c);
        // Constructing the service creates the folder.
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
            QCOMPARE(f.result(), QStringLiteral("Hello world."));
        QCOMPARE(m_log->callSizes.size(), 4);
        QCOMPARE(m_log->maxConcurrent, 1);
    }

    void cancellationStopsBeforeTheNextWindow()
    {
        m_delayMs = 50;
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        sideload(*s, ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        auto cancel = std::make_shared<std::atomic_bool>(false);
        // 4800000 samples is 300 s, which is at least ten 30 s windows at 50 ms each.
        QFuture<QString> f = s->transcribeAsync(std::vector<float>(4800000, 0.1f), {}, cancel);
        // Cancel only once the first window has reached the engine.
        QTRY_VERIFY(!m_log->callSizes.isEmpty());
        cancel->store(true);
        try {
            f.waitForFinished();
            QFAIL("cancelled call returned text");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::cancelled);
        }
        // Fewer than ten calls shows the loop stopped before the audio was covered.
        QVERIFY(m_log->callSizes.size() < 10);
    }
};

QTEST_GUILESS_MAIN(TestWhisperKitService)
#include "tst_WhisperKitService.moc"
