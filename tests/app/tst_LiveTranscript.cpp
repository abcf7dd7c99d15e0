// What live passes settle: two passes must agree, a segment needs a second
// of audio after it, the last segment of a pass never settles, and too much
// unsettled audio settles without agreement.
#include "app/LiveTranscript.h"

#include <QtTest>

namespace {

// The pass is taken to start at whatever committedEnd is when it is added, and `to` is the sample
// where its audio ends.
struct Pass {
    qint64 to;
    QList<SpeechSegment> segments;  // times relative to the committed point at that pass
};

// Times are in samples at 16 kHz, so 16000 is one second.
SpeechSegment seg(const char* text, qint64 start, qint64 end)
{
    return {QString::fromUtf8(text), start, end};
}

}  // namespace

// This declaration is needed so that QList<Pass> can serve as a data column.
Q_DECLARE_METATYPE(Pass)

class TestLiveTranscript : public QObject {
    Q_OBJECT
private slots:
    void commitRule_data()
    {
        QTest::addColumn<QList<Pass>>("passes");
        QTest::addColumn<QString>("committed");
        QTest::addColumn<qint64>("committedEnd");
        QTest::addColumn<QString>("shown");

        // Nothing is compared against a lone pass, so nothing settles. The shown text joins the
        // segments without their leading spaces.
        QTest::newRow("one pass settles nothing")
            << QList<Pass>{{64000, {seg(" Hello there.", 0, 24000), seg(" How are", 24000, 64000)}}}
            << QString() << qint64(0) << "Hello there. How are";
        // "Hello there." ends at 24000, which is 56000 samples before the pass end. "How are you?"
        // is the last segment, so it stays unsettled.
        QTest::newRow("two agreeing passes settle all but the last segment")
            << QList<Pass>{{64000, {seg(" Hello there.", 0, 24000), seg(" How are", 24000, 64000)}},
                           {80000, {seg(" Hello there.", 0, 24000), seg(" How are you?", 24000, 80000)}}}
            << "Hello there." << qint64(24000) << "Hello there. How are you?";
        // The settled text is taken from the later pass, keeping its comma and full stop.
        QTest::newRow("case and punctuation aside, they agree")
            << QList<Pass>{{64000, {seg(" hello there", 0, 24000), seg(" how", 24000, 64000)}},
                           {80000, {seg(" Hello, there.", 0, 24000), seg(" How are", 24000, 80000)}}}
            << "Hello, there." << qint64(24000) << "Hello, there. How are";
        // With nothing settled, the shown text is just the latest pass.
        QTest::newRow("disagreeing passes settle nothing")
            << QList<Pass>{{64000, {seg(" I work too long.", 0, 24000), seg(" x", 24000, 64000)}},
                           {80000, {seg(" I walk to the lawn.", 0, 24000), seg(" y", 24000, 80000)}}}
            << QString() << qint64(0) << "I walk to the lawn. y";
        // " C" matches, but it settles neither way because it is last and the comparison has
        // already stopped at B.
        QTest::newRow("agreement stops at the first difference")
            << QList<Pass>{{96000, {seg(" A.", 0, 16000), seg(" B.", 16000, 32000), seg(" C", 32000, 96000)}},
                           {112000, {seg(" A.", 0, 16000), seg(" Bee.", 16000, 32000), seg(" C", 32000, 112000)}}}
            << "A." << qint64(16000) << "A. Bee. C";
        // "Hello there." ends at 30000 and the pass at 44000. That leaves only 14000 samples after
        // it, under the 16000 needed.
        QTest::newRow("a segment needs a second of audio after it")
            << QList<Pass>{{40000, {seg(" Hello there.", 0, 30000), seg(" How", 30000, 40000)}},
                           {44000, {seg(" Hello there.", 0, 30000), seg(" How are", 30000, 44000)}}}
            << QString() << qint64(0) << "Hello there. How are";
        // After the second pass the settled point is 32000. The third pass's " Three." at 0–20000
        // therefore lies at 32000–52000, and it agrees with the unsettled " Three".
        QTest::newRow("the next pass starts at the settled point and settles on")
            << QList<Pass>{{64000, {seg(" One.", 0, 16000), seg(" Two.", 16000, 32000), seg(" Thr", 32000, 64000)}},
                           {80000, {seg(" One.", 0, 16000), seg(" Two.", 16000, 32000), seg(" Three", 32000, 80000)}},
                           // from 32000 on: agrees with what the pass before left unsettled
                           {112000, {seg(" Three.", 0, 20000), seg(" Four", 20000, 80000)}}}
            << "One. Two. Three." << qint64(52000) << "One. Two. Three. Four";
        // 420000 samples is 26.25 s, so the first segment settles from this single pass. The last
        // segment still does not.
        QTest::newRow("over 25 s unsettled: settles without agreement")
            << QList<Pass>{{420000, {seg(" Long one.", 0, 200000), seg(" Long two", 200000, 420000)}}}
            << "Long one." << qint64(200000) << "Long one. Long two";
        // The blank segment is skipped, so the second pass, which lacks it, still agrees on "Hi.".
        QTest::newRow("blank segments take no part")
            << QList<Pass>{{64000, {seg(" Hi.", 0, 16000), seg(" ", 16000, 20000), seg(" You", 20000, 64000)}},
                           {80000, {seg(" Hi.", 0, 16000), seg(" You there", 20000, 80000)}}}
            << "Hi." << qint64(16000) << "Hi. You there";
    }
    void commitRule()
    {
        QFETCH(QList<Pass>, passes);
        QFETCH(QString, committed);
        QFETCH(qint64, committedEnd);
        QFETCH(QString, shown);
        LiveTranscript live;
        for (const Pass& p : passes)
            live.addPass(live.committedEnd(), p.to, p.segments, {});
        QCOMPARE(live.committedText(), committed);
        QCOMPARE(live.committedEnd(), committedEnd);
        QCOMPARE(live.displayText(), shown);
    }

    // The cut after a settled segment goes into the pause after it, not
    // into the next word.
    void cutLandsInThePause()
    {
        std::vector<float> audio(80000, 0.2f);
        // The constant 0.2 stands for speech, and the zeros from 25600 to 30400 are the silent
        // pause.
        std::fill(audio.begin() + 25600, audio.begin() + 30400, 0.0f);  // pause 1.6–1.9 s
        LiveTranscript live;
        const QList<SpeechSegment> segments{seg(" Hello.", 0, 24400), seg(" More", 24400, 80000)};
        live.addPass(0, 64000, segments, audio);
        // Identical segments agree, and 80000 − 24400 is more than a second, so "Hello." settles.
        live.addPass(0, 80000, segments, audio);
        // The cut moves past the segment end at 24400 into the silent stretch.
        QVERIFY2(live.committedEnd() >= 25600 && live.committedEnd() <= 30400,
                 qPrintable(QString::number(live.committedEnd())));
    }

    // A pass that began before a commit is not counted again.
    void stalePassIsIgnored()
    {
        LiveTranscript live;
        const QList<SpeechSegment> s{seg(" A.", 0, 16000), seg(" B", 16000, 64000)};
        live.addPass(0, 64000, s, {});
        live.addPass(0, 64000, s, {});
        QCOMPARE(live.committedEnd(), qint64(16000));
        // This pass starts at 0, before the commit at 16000. It changes neither the text nor the
        // pass count.
        live.addPass(0, 70000, s, {});
        QCOMPARE(live.committedText(), QStringLiteral("A."));
        QCOMPARE(live.passes(), 2);
    }
};

QTEST_GUILESS_MAIN(TestLiveTranscript)
#include "tst_LiveTranscript.moc"
