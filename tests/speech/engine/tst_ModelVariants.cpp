// The service's quantized variants on a real (small, random-weight) ggml
// model: made beside model.bin from the verified file, tried once in a child
// process, adopted only when the trial passed, remembered in the manifest and
// made or tried again only when the model, the file or the engine changed.
// Every fallback to f16 says why in one console line.
#include "Ct2Fixture.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/WhisperKitService.h"
#include "support/TestEnv.h"

#include <ggml.h>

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
    ModelVariant m_variant = ModelVariant::f16;
    QString m_trialScript;    // the child the trial runs; empty: a program that does not exist
    int m_trials = 0;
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
        c.probeModel = [this](const QString& path) {
            ++m_trials;
            const ModelProbe::Command child =
                m_trialScript.isEmpty()
                    ? ModelProbe::Command{m_fixtures.filePath(QStringLiteral("missing-program")), {}}
                    : ModelProbe::Command{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), m_trialScript, QStringLiteral("trial")}};
            return ModelProbe(child, 10000).run(path);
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
        m_trials = 0;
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
