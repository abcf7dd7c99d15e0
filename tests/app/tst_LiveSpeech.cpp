// Live passes on real speech (tiny.en): what they settle plus the tail
// decoded after the release, joined, is every word once. Skipped when the
// model has not been fetched.
#include "app/DictationPipeline.h"
#include "speech/engine/LiveTranscript.h"
#include "app/services/ServiceHooks.h"
#include "speech/engine/WavFile.h"
#include "speech/engine/WhisperKitService.h"
#include "speech/text/TranscriptJoin.h"
#include "support/TestEnv.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// The expected words of one reading of the clip, already in normalised form; the test expects them
// twice, joined by a space, because the audio is the clip played twice.
const QString jfkWords =
    QStringLiteral("and so my fellow americans ask not what your country can do for you ask what you can do for your country");

// Makes Whisper's output comparable word for word by dropping case and punctuation: "Country,
// ask!" lowercases, its comma and bang turn into spaces, and simplified() collapses and trims the
// spaces to give "country ask".
QString normalised(QString text)
{
    text = text.toLower();
    text.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]")), QStringLiteral(" "));
    return text.simplified();
}
}  // namespace

class TestLiveSpeech : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    QString m_model;

private slots:
    void initTestCase()
    {
        m_model = testenv::tinyModelPath();
        // Skipping in initTestCase skips every test in the class, so a machine without the model
        // still passes.
        if (m_model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh (or set WENDRA_TEST_MODEL)");
    }

    // Passes as the pipeline makes them while the user speaks (every 3 s
    // here, to keep the test short), then the tail after the release.
    void settledTextAndTailJoinWithoutLosingOrRepeatingWords()
    {
        const std::vector<float> jfk = wavfile::readAs16kMono(QStringLiteral(WENDRA_JFK_WAV)).samples;
        // Doubling the clip gives enough audio for live passes to settle text before the release
        // while words are still left for the tail.
        std::vector<float> speech = jfk;
        speech.insert(speech.end(), jfk.begin(), jfk.end());
        QTemporaryDir dir;
        WhisperKitService::Config c;
        c.modelsDirectory = dir.path();
        c.threads = 1;
        WhisperKitService service(c);
        service.loadModelFileBlocking(m_model);
        DictationHooks hooks;
        hooks.transcribe = ServiceHooks::transcribeWith(service);

        LiveTranscript live;
        const qint64 total = qint64(speech.size());
        // The first pass ends at 32000 samples, which is 2 s at 16 kHz. Each later pass ends 48000
        // samples (3 s) further on, giving 80000, then 128000, and so on. The loop stops a second
        // short of the end so that the tail always holds audio.
        for (qint64 n = 32000; n < total - 16000; n += 48000) {
            TranscriptionRequest request{QStringLiteral("en"), QString(), true};
            const qint64 from = live.committedEnd();
            // Only the unsettled audio, from the committed point up to n, is decoded.
            const std::vector<float> audio(speech.begin() + from, speech.begin() + n);
            const TranscriptionOutcome pass = hooks.transcribe(audio, request, {});
            QVERIFY(pass.text);
            // addPass is given all the audio up to n so that it can place its cut in a pause.
            const std::vector<float> soFar(speech.begin(), speech.begin() + n);
            live.addPass(from, n, pass.segments, soFar);
        }
        // At least 5 s must have settled, or the join between the settled text and the tail would
        // go untested.
        QVERIFY2(live.committedEnd() > 16000 * 5, qPrintable(QString::number(live.committedEnd())));

        const CommittedTranscript settled{live.committedText(), live.committedEnd()};
        const auto outcome = DictationPipeline::computeFinalText(hooks, speech, settled, {}, {}, [](AppState) {});
        QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::inserted);
        // Any lost or repeated word at the join would break this equality.
        QCOMPARE(normalised(outcome.text), jfkWords + QLatin1Char(' ') + jfkWords);
    }
};

QTEST_GUILESS_MAIN(TestLiveSpeech)
#include "tst_LiveSpeech.moc"
