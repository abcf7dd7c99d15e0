// The service's quantized variants on a real (small, random-weight) ggml
// model: made beside model.bin from the verified file, tried once in a child
// process, adopted only when the trial passed, remembered in the manifest and
// made or tried again only when the model, the file or the engine changed.
// Every fallback to f16 says why in one console line. The automatic choice:
// f16 and q8_0 timed in those child processes once per processor model and
// engine, the faster kept and remembered, the loser removed from disk.
#include "Ct2Fixture.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/CpuSupport.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/WhisperKitService.h"
#include "support/TestEnv.h"

#include <ggml.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestModelVariants : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    QTemporaryDir m_fixtures;
    QString m_f16;            // converted fixture, mostly f16
    QString m_q5_1;           // the same, quantized
    ModelVariantChoice m_variant = ModelVariant::f16;
    QString m_trialScript;    // the child the trial runs; empty: a program that does not exist
    bool m_realChild = false; // the trial runs in wendra-cli probe-model instead
    int m_trials = 0;
    int m_timed = 0;          // trials asked to time the encoder
    QStringList m_opened;     // files the service loaded, in order
    QStringList m_lines;      // console lines

    std::unique_ptr<WhisperKitService> makeService(const QString& dir)
    {
        WhisperKitService::Config c;
        c.modelsDirectory = dir;
        c.downloadBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9/none"); };
        c.prewarm = false;
        c.threads = 1;
        c.openModel = [this](const QString& path, const QByteArray& sha1) -> std::unique_ptr<SpeechRecognizer> {
            auto engine = WhisperEngine::load(path, sha1);  // validates, checks the SHA-1, loads in whisper.cpp
            m_opened << QFileInfo(path).fileName();
            return engine;
        };
        c.modelVariant = [this] { return m_variant; };
        c.probeModel = [this](const QString& path, int threads, bool timeEncoder) {
            ++m_trials;
            m_timed += timeEncoder ? 1 : 0;
            if (m_realChild)
                return ModelProbe({QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"), {QStringLiteral("probe-model")}}, 180000)
                    .run(path, threads, timeEncoder);
            const ModelProbe::Command child =
                m_trialScript.isEmpty()
                    ? ModelProbe::Command{m_fixtures.filePath(QStringLiteral("missing-program")), {}}
                    : ModelProbe::Command{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), m_trialScript, QStringLiteral("trial")}};
            return ModelProbe(child, 10000).run(path, threads, timeEncoder);
        };
        return std::make_unique<WhisperKitService>(c);
    }

    static QJsonObject manifest(const WhisperKitService& s)
    {
        QFile f(s.modelFolder(ModelSize::small) + QStringLiteral("/manifest.json"));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    static void writeManifest(const WhisperKitService& s, const QJsonObject& m)
    {
        QFile f(s.modelFolder(ModelSize::small) + QStringLiteral("/manifest.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(m).toJson());
    }

    // model.bin as a download leaves it, with a manifest holding its SHA-1;
    // or sideloaded: the manifest keeps only what the service added to it.
    static void install(WhisperKitService& s, const QString& file, bool downloaded = true)
    {
        const QString folder = s.modelFolder(ModelSize::small);
        QDir().mkpath(folder);
        QFile::remove(s.modelFile(ModelSize::small));
        QVERIFY(QFile::copy(file, s.modelFile(ModelSize::small)));
        if (!downloaded) {
            const QJsonObject variants = manifest(s).value(QStringLiteral("variants")).toObject();
            writeManifest(s, QJsonObject{{QStringLiteral("variants"), variants}});
        } else {
            const QJsonObject m{{QStringLiteral("source"), QStringLiteral("https://models.example/ggml-small.bin")},
                                {QStringLiteral("size"), QStringLiteral("small")},
                                {QStringLiteral("bytes"), double(QFileInfo(file).size())},
                                {QStringLiteral("sha1"), QString::fromLatin1(ggmlmodel::sha1OfFile(file))}};
            writeManifest(s, m);
        }
    }

    static QJsonObject variantRecord(const WhisperKitService& s, const QString& name)
    {
        return manifest(s).value(QStringLiteral("variants")).toObject().value(name).toObject();
    }

    static QJsonArray autoChoices(const WhisperKitService& s)
    {
        return manifest(s).value(QStringLiteral("autoChoice")).toArray();
    }

    // Changes one field of the first remembered automatic choice.
    static void editAutoChoice(WhisperKitService& s, const QString& field, const QString& value)
    {
        QJsonObject m = manifest(s);
        QJsonArray list = m.value(QStringLiteral("autoChoice")).toArray();
        QJsonObject first = list.at(0).toObject();
        first.insert(field, value);
        list.replace(0, first);
        m.insert(QStringLiteral("autoChoice"), list);
        writeManifest(s, m);
    }

    // A child that passes and reports encoder times: f16Ms for model.bin,
    // q8Ms for model-q8_0.bin (its trial's end given by q8End instead, when set).
    static QString timingChild(int f16Ms, int q8Ms, const QString& q8End = {})
    {
        // $1 is the file, "--time-encoder" one of the arguments after it.
        return QStringLiteral("case \"$1\" in *q8_0*) %1 echo \"encoder: %2.5 ms\";; *) echo \"encoder: %3 ms\";; esac")
            .arg(q8End.isEmpty() ? QString() : q8End + QLatin1Char(';'))
            .arg(q8Ms)
            .arg(f16Ms);
    }

    QStringList folderFiles(const WhisperKitService& s) const
    {
        return QDir(s.modelFolder(ModelSize::small)).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        ct2fixture::writeModel(m_fixtures.filePath(QStringLiteral("ct2")));
        m_f16 = m_fixtures.filePath(QStringLiteral("f16.bin"));
        ct2::convertToGgml(m_fixtures.filePath(QStringLiteral("ct2")), m_f16);
        m_q5_1 = m_fixtures.filePath(QStringLiteral("q5_1.bin"));
        modelquant::quantizeModel(m_f16, m_q5_1, ModelVariant::q5_1);
        console::setSink([this](const QString& line) {
            // The engine names its CPU path once per process; not part of these checks.
            if (!line.startsWith(QLatin1String("[WhisperKitService] CPU backend:")))
                m_lines << line;
        });
    }

    void cleanupTestCase() { console::setSink({}); }

    void init()
    {
        m_variant = ModelVariant::f16;
        m_trialScript.clear();
        m_realChild = false;
        m_trials = 0;
        m_timed = 0;
        m_opened.clear();
        m_lines.clear();
    }

    void variantThatCrashesItsTrialIsNeverLoaded()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, m_f16);
        m_variant = ModelVariant::q8_0;
        m_trialScript = QStringLiteral("kill -SEGV $$");

        s->loadModelBlocking(ModelSize::small);
        QVERIFY(s->isModelLoaded());
        QCOMPARE(m_opened, QStringList{QStringLiteral("model.bin")});
        QCOMPARE(m_trials, 1);
        QCOMPARE(m_lines.size(), 1);
        QVERIFY2(m_lines[0].startsWith(QStringLiteral("[WhisperKitService] Loading the f16 model instead of q8_0: it crashed "
                                                       "the speech engine in a trial run (signal 11")),
                 qPrintable(m_lines[0]));

        // The verdict is kept beside the file it belongs to; the download's own keys stay.
        const QJsonObject record = variantRecord(*s, QStringLiteral("q8_0"));
        QCOMPARE(record.value(QStringLiteral("probe")).toString(), QStringLiteral("crashed"));
        QCOMPARE(record.value(QStringLiteral("file")).toString(), QStringLiteral("model-q8_0.bin"));
        const QString variantFile = s->variantFile(ModelSize::small, ModelVariant::q8_0);
        QCOMPARE(record.value(QStringLiteral("sha1")).toString().toLatin1(), ggmlmodel::sha1OfFile(variantFile));
        QCOMPARE(record.value(QStringLiteral("from")).toString().toLatin1(), ggmlmodel::sha1OfFile(m_f16));
        QCOMPARE(ggmlmodel::validateModelFile(variantFile).weightFtype, qint32(GGML_FTYPE_MOSTLY_Q8_0));
        QCOMPARE(manifest(*s).value(QStringLiteral("source")).toString(), QStringLiteral("https://models.example/ggml-small.bin"));

        // The next start (through the asynchronous load) does not try it again but still says why.
        QFuture<void> f = s->loadModel(ModelSize::small);
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000);
        f.waitForFinished();
        QVERIFY(s->isModelLoaded());
        QCOMPARE(m_trials, 1);
        QCOMPARE(m_opened, (QStringList{QStringLiteral("model.bin"), QStringLiteral("model.bin")}));
        QCOMPARE(m_lines.size(), 2);
        QVERIFY2(m_lines[1].contains(QStringLiteral("signal 11")), qPrintable(m_lines[1]));
    }

    void variantThatPassesIsAdoptedUntilSomethingChanges()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, m_f16);
        m_variant = ModelVariant::q5_1;
        m_trialScript = QStringLiteral("exit 0");
        const QString variantFile = s->variantFile(ModelSize::small, ModelVariant::q5_1);

        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened, QStringList{QStringLiteral("model-q5_1.bin")});
        QCOMPARE(m_trials, 1);
        QCOMPARE(m_lines.size(), 1);
        QVERIFY2(m_lines[0].startsWith(QStringLiteral("[WhisperKitService] Using the q5_1 model: it passed a trial run")),
                 qPrintable(m_lines[0]));
        QCOMPARE(variantRecord(*s, QStringLiteral("q5_1")).value(QStringLiteral("probe")).toString(), QStringLiteral("ok"));

        // Next start: neither made nor tried again.
        const QDateTime made = QFileInfo(variantFile).lastModified();
        QTest::qWait(20);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened.last(), QStringLiteral("model-q5_1.bin"));
        QCOMPARE(m_trials, 1);
        QCOMPARE(QFileInfo(variantFile).lastModified(), made);

        // Another engine build or processor: tried again, not made again.
        QJsonObject m = manifest(*s);
        QJsonObject variants = m.value(QStringLiteral("variants")).toObject();
        QJsonObject record = variants.value(QStringLiteral("q5_1")).toObject();
        record.insert(QStringLiteral("engine"), QStringLiteral("whisper.cpp 0.0.1; another processor"));
        variants.insert(QStringLiteral("q5_1"), record);
        m.insert(QStringLiteral("variants"), variants);
        writeManifest(*s, m);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_trials, 2);
        QCOMPARE(QFileInfo(variantFile).lastModified(), made);
        QCOMPARE(m_opened.last(), QStringLiteral("model-q5_1.bin"));

        // Damaged since its trial: f16 this time, and made anew at the next start.
        {
            QFile f(variantFile);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(f.size() - 1);
            const char last = f.peek(1).at(0);
            f.write(QByteArray(1, char(last ^ 0x55)));
        }
        m_lines.clear();
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened.last(), QStringLiteral("model.bin"));
        QCOMPARE(m_lines.size(), 1);
        QVERIFY2(m_lines[0].contains(QStringLiteral("instead of q5_1: it did not load")), qPrintable(m_lines[0]));
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened.last(), QStringLiteral("model-q5_1.bin"));
        QCOMPARE(m_trials, 3);

        // A new model.bin (sideloaded, no manifest): its variant is made from it.
        QByteArray changed;
        {
            QFile f(m_f16);
            QVERIFY(f.open(QIODevice::ReadOnly));
            changed = f.readAll();
        }
        changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 0x01);  // one bit of the last bias
        const QString other = dir.filePath(QStringLiteral("other.bin"));
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(changed);
        }
        install(*s, other, false);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened.last(), QStringLiteral("model-q5_1.bin"));
        QCOMPARE(m_trials, 4);
        QCOMPARE(variantRecord(*s, QStringLiteral("q5_1")).value(QStringLiteral("from")).toString().toLatin1(),
                 ggmlmodel::sha1OfFile(other));

        // Deleting the size removes its variants with it.
        s->deleteModel(ModelSize::small);
        QVERIFY(!QFileInfo::exists(variantFile));
        QVERIFY(s->availableModels().isEmpty());
    }

    void fallbacksWithoutAVerdict_data()
    {
        QTest::addColumn<bool>("modelIsQuantized");
        QTest::addColumn<QString>("trialScript");
        QTest::addColumn<int>("trials");
        QTest::addColumn<QString>("line");
        // The trial program cannot run: nothing is learnt, it is tried at the next start.
        QTest::newRow("trial cannot start") << false << QString() << 2 << QStringLiteral("it could not be tried (could not start");
        // A sideloaded model.bin that is already quantized cannot be quantized again.
        QTest::newRow("model.bin already quantized") << true << QStringLiteral("exit 0") << 0
                                                     << QStringLiteral("it could not be made (The speech model cannot be quantized.");
    }

    void fallbacksWithoutAVerdict()
    {
        QFETCH(bool, modelIsQuantized);
        QFETCH(QString, trialScript);
        QFETCH(int, trials);
        QFETCH(QString, line);
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, modelIsQuantized ? m_q5_1 : m_f16);
        m_variant = ModelVariant::q8_0;
        m_trialScript = trialScript;
        s->loadModelBlocking(ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened, (QStringList{QStringLiteral("model.bin"), QStringLiteral("model.bin")}));
        QCOMPARE(m_trials, trials);
        QCOMPARE(m_lines.size(), 2);
        QVERIFY2(m_lines[0].startsWith(QStringLiteral("[WhisperKitService] Loading the f16 model instead of q8_0: ") + line),
                 qPrintable(m_lines[0]));
        QVERIFY(!variantRecord(*s, QStringLiteral("q8_0")).contains(QStringLiteral("probe")));
    }

    void automaticChoiceTimesOnceAndKeepsTheFaster()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, m_f16);
        m_variant = ModelVariantChoice::automatic();
        m_trialScript = timingChild(1015, 503);

        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened, QStringList{QStringLiteral("model-q8_0.bin")});
        QCOMPARE(m_trials, 2);  // f16, then q8_0, each timed
        QCOMPARE(m_timed, 2);
        QCOMPARE(m_lines, QStringList{QStringLiteral(
                              "[WhisperKitService] Using the q8_0 model: timed on this processor, encoder f16 1015 ms, q8_0 504 ms")});
        QJsonArray choices = autoChoices(*s);
        QCOMPARE(choices.size(), 1);
        QJsonObject choice = choices.at(0).toObject();
        QCOMPARE(choice.value(QStringLiteral("variant")).toString(), QStringLiteral("q8_0"));
        QCOMPARE(choice.value(QStringLiteral("cpu")).toString(), cpusupport::processorName());
        QCOMPARE(choice.value(QStringLiteral("engine")).toString(), ModelProbe::engineFingerprint());
        QCOMPARE(choice.value(QStringLiteral("encoderMs")).toObject().value(QStringLiteral("f16")).toDouble(), 1015.0);
        QCOMPARE(choice.value(QStringLiteral("encoderMs")).toObject().value(QStringLiteral("q8_0")).toDouble(), 503.5);
        QCOMPARE(variantRecord(*s, QStringLiteral("q8_0")).value(QStringLiteral("probe")).toString(), QStringLiteral("ok"));
        QCOMPARE(manifest(*s).value(QStringLiteral("sha1")).toString().toLatin1(), ggmlmodel::sha1OfFile(m_f16));

        // Later loads on this processor: nothing timed, made or said again.
        s->loadModelBlocking(ModelSize::small);
        QFuture<void> f = s->loadModel(ModelSize::small);
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000);
        QVERIFY(s->isModelLoaded());
        QCOMPARE(m_opened, QStringList(3, QStringLiteral("model-q8_0.bin")));
        QCOMPARE(m_trials, 2);
        QCOMPARE(m_lines.size(), 1);

        // Another processor model (a home folder shared by two machines):
        // timed again, and both answers are kept.
        editAutoChoice(*s, QStringLiteral("cpu"), QStringLiteral("Another CPU"));
        m_trialScript = timingChild(463, 503);  // this time f16 is faster
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_trials, 4);
        QCOMPARE(m_opened.last(), QStringLiteral("model.bin"));
        QCOMPARE(m_lines.last(),
                 QStringLiteral("[WhisperKitService] Using the f16 model: timed on this processor, encoder f16 463 ms, q8_0 504 ms"));
        choices = autoChoices(*s);
        QCOMPARE(choices.size(), 2);
        QCOMPARE(choices.at(0).toObject().value(QStringLiteral("cpu")).toString(), cpusupport::processorName());
        QCOMPARE(choices.at(1).toObject().value(QStringLiteral("cpu")).toString(), QStringLiteral("Another CPU"));
        // The loser is gone from disk; the next load neither makes nor times it.
        QCOMPARE(folderFiles(*s), (QStringList{QStringLiteral("manifest.json"), QStringLiteral("model.bin")}));
        QVERIFY(!manifest(*s).value(QStringLiteral("variants")).toObject().contains(QStringLiteral("q8_0")));
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_trials, 4);
        QCOMPARE(m_opened.last(), QStringLiteral("model.bin"));
        QCOMPARE(folderFiles(*s), (QStringList{QStringLiteral("manifest.json"), QStringLiteral("model.bin")}));

        // Another engine build: timed again, its record replaces the old one.
        editAutoChoice(*s, QStringLiteral("engine"), QStringLiteral("whisper.cpp 0.0.1; another build"));
        m_trialScript = timingChild(1015, 503);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_trials, 6);
        QCOMPARE(m_opened.last(), QStringLiteral("model-q8_0.bin"));
        QCOMPARE(autoChoices(*s).size(), 2);

        // A choice the user makes stays theirs: f16 picked, nothing timed.
        m_variant = ModelVariant::f16;
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened.last(), QStringLiteral("model.bin"));
        QCOMPARE(m_trials, 6);
    }

    void automaticChoiceFallsBackToFullPrecision_data()
    {
        QTest::addColumn<QString>("trialScript");
        QTest::addColumn<QString>("line");
        QTest::newRow("q8_0 not faster enough") << timingChild(1000, 949)
                                                << QStringLiteral("Using the f16 model: timed on this processor, encoder f16 1000 ms, q8_0 950 ms");
        QTest::newRow("q8_0 crashes its trial")
            << timingChild(1000, 300, QStringLiteral("kill -SEGV $$"))
            << QStringLiteral("Using the f16 model: timed on this processor, encoder f16 1000 ms; "
                              "q8_0: it crashed the speech engine in a trial run (signal 11, Segmentation fault)");
        QTest::newRow("q8_0 fails its trial")
            << timingChild(1000, 300, QStringLiteral("echo 'bad weights' >&2; exit 1"))
            << QStringLiteral("Using the f16 model: timed on this processor, encoder f16 1000 ms; "
                              "q8_0: it failed in a trial run (exit code 1: bad weights)");
    }

    void automaticChoiceFallsBackToFullPrecision()
    {
        QFETCH(QString, trialScript);
        QFETCH(QString, line);
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, m_f16);
        m_variant = ModelVariantChoice::automatic();
        m_trialScript = trialScript;
        s->loadModelBlocking(ModelSize::small);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened, (QStringList{QStringLiteral("model.bin"), QStringLiteral("model.bin")}));
        QCOMPARE(m_trials, 2);  // the second load remembers
        QCOMPARE(m_lines, QStringList{QStringLiteral("[WhisperKitService] ") + line});
        QCOMPARE(autoChoices(*s).at(0).toObject().value(QStringLiteral("variant")).toString(), QStringLiteral("f16"));
        QCOMPARE(folderFiles(*s), (QStringList{QStringLiteral("manifest.json"), QStringLiteral("model.bin")}));

        // Picked by the user, q8_0 is made and tried again (the script's
        // verdict for it), and kept on disk whatever its speed.
        m_variant = ModelVariant::q8_0;
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_trials, 3);
        QVERIFY(QFileInfo::exists(s->variantFile(ModelSize::small, ModelVariant::q8_0)));
    }

    void automaticChoiceWithoutAChildLearnsNothing()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, m_f16);
        m_variant = ModelVariantChoice::automatic();
        s->loadModelBlocking(ModelSize::small);  // no program to run the child in
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened, (QStringList{QStringLiteral("model.bin"), QStringLiteral("model.bin")}));
        QCOMPARE(m_trials, 2);  // tried at each load
        QCOMPARE(m_lines.size(), 2);
        QVERIFY2(m_lines[0].startsWith(QStringLiteral("[WhisperKitService] Loading the f16 model without timing the others: "
                                                      "it could not be tried (could not start")),
                 qPrintable(m_lines[0]));
        QVERIFY(autoChoices(*s).isEmpty());
        QCOMPARE(folderFiles(*s), (QStringList{QStringLiteral("manifest.json"), QStringLiteral("model.bin")}));
    }

    // The real child (wendra-cli probe-model --time-encoder) times tiny.en's
    // f16 file and the q8_0 made from it.
    void realChildTimesBothVariants()
    {
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh (or set WENDRA_TEST_MODEL)");
        if (!QFileInfo(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli")).isExecutable())
            QSKIP("wendra-cli not built");
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, model);
        m_variant = ModelVariantChoice::automatic();
        m_realChild = true;
        s->loadModelBlocking(ModelSize::small);
        QVERIFY(s->isModelLoaded());
        QCOMPARE(m_trials, 2);
        QCOMPARE(m_lines.size(), 1);
        qInfo().noquote() << m_lines[0];
        const QJsonObject choice = autoChoices(*s).at(0).toObject();
        const QJsonObject times = choice.value(QStringLiteral("encoderMs")).toObject();
        QVERIFY2(times.value(QStringLiteral("f16")).toDouble() > 0.0, qPrintable(m_lines[0]));
        QVERIFY2(times.value(QStringLiteral("q8_0")).toDouble() > 0.0, qPrintable(m_lines[0]));
        const QString chosen = choice.value(QStringLiteral("variant")).toString();
        QCOMPARE(m_opened, QStringList{chosen == QLatin1String("q8_0") ? QStringLiteral("model-q8_0.bin") : QStringLiteral("model.bin")});
        QCOMPARE(QFileInfo::exists(s->variantFile(ModelSize::small, ModelVariant::q8_0)), chosen == QLatin1String("q8_0"));
    }

    void fullPrecisionPreferenceMakesNoVariant()
    {
        QTemporaryDir dir;
        auto s = makeService(dir.path());
        install(*s, m_f16);
        s->loadModelBlocking(ModelSize::small);
        QCOMPARE(m_opened, QStringList{QStringLiteral("model.bin")});
        QCOMPARE(m_trials, 0);
        QVERIFY(m_lines.isEmpty());
        QCOMPARE(QDir(s->modelFolder(ModelSize::small)).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("manifest.json"), QStringLiteral("model.bin")}));
    }
};

QTEST_GUILESS_MAIN(TestModelVariants)
#include "tst_ModelVariants.moc"
