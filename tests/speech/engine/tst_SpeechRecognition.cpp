// Real speech through real Whisper weights (tiny.en, converted by
// scripts/fetch-model.sh): the engine, the service, file input at other
// rates, cancellation of a running call, and a real model downloaded from a
// local server. Skipped when the model has not been fetched.
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperEngine.h"
#include "speech/engine/WhisperKitService.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"

#include <QRegularExpression>
#include <QtTest>
#include <thread>

namespace {
const QString jfkWords =
    QStringLiteral("and so my fellow americans ask not what your country can do for you ask what you can do for your country");

QString normalised(QString text)
{
    text = text.toLower();
    text.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]")), QStringLiteral(" "));
    return text.simplified();
}
}  // namespace

class TestSpeechRecognition : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    QString m_model;
    std::vector<float> m_jfk;
    std::shared_ptr<WhisperEngine> m_engine;
    DecodingOptions m_options;
    qint64 m_onePassMs = 0;

    std::unique_ptr<WhisperKitService> loadedService(const QString& dir)
    {
        WhisperKitService::Config c;
        c.modelsDirectory = dir;
        c.threads = 1;  // tests run side by side
        auto s = std::make_unique<WhisperKitService>(c);
        s->loadModelFileBlocking(m_model);
        return s;
    }

private slots:
    void initTestCase()
    {
        m_model = testenv::tinyModelPath();
        if (m_model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh (or set WENDRA_TEST_MODEL)");
        m_jfk = wavfile::readAs16kMono(QStringLiteral(WENDRA_JFK_WAV)).samples;
        QCOMPARE(m_jfk.size(), size_t(176000));
        m_engine = WhisperEngine::load(m_model);
        m_options.threads = 1;
    }

    void jfkComesOutRightInOnePass()
    {
        QElapsedTimer t;
        t.start();
        const QStringList segments = m_engine->transcribe(m_jfk, m_options);
        m_onePassMs = t.elapsed();
        QCOMPARE(normalised(segments.join(QLatin1Char(' '))), jfkWords);
        for (const QString& s : segments)
            QVERIFY2(!s.contains(QLatin1Char('[')) && !s.contains(QStringLiteral("<|")), qPrintable(s));
    }

    // The first seconds of a speech with a little quiet after them, in an
    // encoder window fitted to their length (as the release decodes them):
    // the recogniser writes the phrase a second time into the rest of the
    // window, which must not reach the text.
    void shortClipIsNotWrittenTwice_data()
    {
        QTest::addColumn<int>("speechMs");
        QTest::addColumn<QString>("words");
        QTest::newRow("2.2 s") << 2200 << QStringLiteral("and so my fellow american");
        QTest::newRow("3.3 s") << 3300 << QStringLiteral("and so my fellow americans");
    }
    void shortClipIsNotWrittenTwice()
    {
        QFETCH(int, speechMs);
        QFETCH(QString, words);
        std::vector<float> clip(m_jfk.begin(), m_jfk.begin() + speechMs * 16);
        clip.resize(clip.size() + 4800, 0.0f);
        DecodingOptions fitted = m_options;
        fitted.fitAudioContext = true;
        fitted.language = QStringLiteral("en");
        QCOMPARE(normalised(m_engine->transcribe(clip, fitted).join(QLatin1Char(' '))), words);
    }

    // A recording longer than a window, cut inside speech (windows forced
    // short here): every word once, and nothing at the cuts — no full stop
    // and no capital where the sentence goes on — while the real sentence
    // end between the two speeches keeps its full stop and capital.
    void longRecordingCutInsideSpeechShowsNoCut_data()
    {
        QTest::addColumn<int>("windowSeconds");
        QTest::newRow("10 s windows: a cut at the pause after \"for you,\"") << 10;
        QTest::newRow("13 s windows: a cut between the speeches") << 13;
    }
    void longRecordingCutInsideSpeechShowsNoCut()
    {
        QFETCH(int, windowSeconds);
        WhisperKitService::Config c;
        QTemporaryDir dir;
        c.modelsDirectory = dir.path();
        c.threads = 1;
        c.maxWindowSamples = qint64(windowSeconds) * 16000;
        WhisperKitService s(c);
        s.loadModelFileBlocking(m_model);
        std::vector<float> twice = m_jfk;
        twice.insert(twice.end(), m_jfk.begin(), m_jfk.end());
        const QString text = s.transcribe(twice);
        QCOMPARE(normalised(text), jfkWords + QLatin1Char(' ') + jfkWords);
        QCOMPARE(text.count(QLatin1Char('.')), 2);
        QVERIFY2(text.contains(QStringLiteral("country. And")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("country.")), qPrintable(text));
        static const QRegularExpression capital(QStringLiteral("\\b[A-Z]\\w*"));
        QStringList capitals;
        for (auto it = capital.globalMatch(text); it.hasNext();)
            capitals << it.next().captured();
        QCOMPARE(capitals, (QStringList{"And", "Americans", "And", "Americans"}));
        // Windows joined uncleaned (a dictation cleans the text it joins
        // them into, once) come out the same once cleaned.
        DecodingOptions raw;
        raw.cleanUp = false;
        QCOMPARE(WhisperKitService::cleanUpSpacing(s.transcribe(twice, raw)), text);
    }

    void fileAtAnotherRateAndChannelCountIsResampled()
    {
        // jfk.wav as 44.1 kHz stereo float: read back, resampled to 16 kHz mono.
        const std::vector<float> up = wavfile::resample(m_jfk, 16000, 44100);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jfk-44k-stereo.wav"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const quint32 bytes = quint32(up.size() * 2 * 4);
            QByteArray h;
            auto u32 = [&](quint32 v) { h.append(reinterpret_cast<const char*>(&v), 4); };
            auto u16 = [&](quint16 v) { h.append(reinterpret_cast<const char*>(&v), 2); };
            h += "RIFF"; u32(36 + bytes); h += "WAVEfmt "; u32(16); u16(3); u16(2); u32(44100); u32(44100 * 8); u16(8); u16(32);
            h += "data"; u32(bytes);
            f.write(h);
            for (float v : up) {
                f.write(reinterpret_cast<const char*>(&v), 4);
                f.write(reinterpret_cast<const char*>(&v), 4);
            }
        }
        const wavfile::Audio audio = wavfile::readAs16kMono(path);
        QCOMPARE(audio.sourceRate, 44100);
        QCOMPARE(audio.sourceChannels, 2);
        QVERIFY(qAbs(qint64(audio.samples.size()) - 176000) < 20);
        QCOMPARE(normalised(m_engine->transcribe(audio.samples, m_options).join(QLatin1Char(' '))), jfkWords);
    }

    void cancelStopsARunningTranscription()
    {
        QTemporaryDir dir;
        auto s = loadedService(dir.path());
        std::vector<float> long30(480000);
        for (size_t i = 0; i < long30.size(); ++i)
            long30[i] = m_jfk[i % m_jfk.size()];
        auto cancel = std::make_shared<std::atomic_bool>(false);
        QElapsedTimer t;
        t.start();
        QFuture<QString> f = s->transcribeAsync(long30, {}, cancel);
        QThread::msleep(300);
        cancel->store(true);
        try {
            f.waitForFinished();
            QFAIL("cancelled transcription returned text");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), SpeechEngineError::Code::cancelled);
        }
        // ggml checks the flag between graph nodes: the call ends within
        // milliseconds, not at the end of the pass.
        QVERIFY2(t.elapsed() < 300 + 500,
                 qPrintable(QStringLiteral("%1 ms, one pass %2 ms").arg(t.elapsed()).arg(m_onePassMs)));
        // The service stays usable after a cancellation.
        QVERIFY(normalised(s->transcribe(std::vector<float>(m_jfk.begin(), m_jfk.begin() + 80000))).contains(QStringLiteral("americans")));
    }

    void realModelDownloadedFromALocalServerTranscribes()
    {
        QFile model(m_model);
        QVERIFY(model.open(QIODevice::ReadOnly));
        const QByteArray bytes = model.readAll();
        const QByteArray sha1 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
        LocalHttpServer server([&](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r;
            r.body = bytes;
            r.contentType = "application/octet-stream";
            return r;
        });
        QTemporaryDir dir;
        WhisperKitService::Config c;
        c.modelsDirectory = dir.path();
        c.downloadBaseUrl = [&] { return server.baseUrl(); };
        c.sha1 = [sha1](ModelSize) { return sha1; };
        c.threads = 1;
        WhisperKitService s(c);
        QFuture<void> f = s.loadModel(ModelSize::small);
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), testenv::scaled(60000));
        f.waitForFinished();  // rethrows a failure
        QVERIFY(s.isModelLoaded());
        QVERIFY(normalised(s.transcribe(std::vector<float>(m_jfk.begin(), m_jfk.begin() + 80000))).contains(QStringLiteral("americans")));
    }

    void modelFileTheUserHasTranscribesOffline()
    {
        QTemporaryDir dir;
        WhisperKitService::Config c;
        c.modelsDirectory = dir.path();
        c.downloadBaseUrl = [] { return QStringLiteral("http://127.0.0.1:1"); };  // nothing to download from
        c.threads = 1;
        WhisperKitService s(c);
        QFuture<void> f = s.importModel(m_model, ModelSize::small);
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 60000);
        f.waitForFinished();  // rethrows a failure
        QVERIFY(s.isModelLoaded());
        QVERIFY(normalised(s.transcribe(std::vector<float>(m_jfk.begin(), m_jfk.begin() + 80000))).contains(QStringLiteral("americans")));
        // The next start finds it in place and checks it against the recorded SHA-1.
        WhisperKitService again(c);
        again.loadModelBlocking(ModelSize::small);
        QVERIFY(again.isModelLoaded());
    }
};

QTEST_GUILESS_MAIN(TestSpeechRecognition)
#include "tst_SpeechRecognition.moc"
