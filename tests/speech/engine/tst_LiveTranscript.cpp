// What live passes settle: words two passes agree on, with a second of audio
// after them, never a pass's last word, cut only where the audio goes quiet;
// too much unsettled audio settles without agreement.
#include "speech/engine/LiveTranscript.h"

#include <QtTest>

namespace {

struct Pass {
    qint64 to;
    QList<SpeechSegment> words;  // times relative to the settled point at that pass
};

SpeechSegment w(const char* text, qint64 start, qint64 end)
{
    return {QString::fromUtf8(text), start, end};
}

}  // namespace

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

        const Pass first{64000, {w(" Hello", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 28000),
                                 w(" are", 28000, 64000)}};
        QTest::newRow("one pass settles nothing") << QList<Pass>{first} << QString() << qint64(0)
                                                  << "Hello there. How are";
        QTest::newRow("agreed words with a second after them settle")
            << QList<Pass>{first, {80000, {w(" Hello", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 28000),
                                           w(" are", 28000, 36000), w(" you?", 36000, 80000)}}}
            << "Hello there. How are" << qint64(36000) << "Hello there. How are you?";
        QTest::newRow("case and punctuation aside, they agree")
            << QList<Pass>{{64000, {w(" hello", 0, 8000), w(" there", 8000, 16000), w(" how", 20000, 64000)}},
                           {80000, {w(" Hello,", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 28000),
                                    w(" are", 28000, 80000)}}}
            << "Hello, there. How" << qint64(28000) << "Hello, there. How are";
        QTest::newRow("disagreeing passes settle nothing")
            << QList<Pass>{{64000, {w(" Eye", 0, 8000), w(" work", 8000, 16000), w(" too", 16000, 64000)}},
                           {80000, {w(" I", 0, 8000), w(" walk", 8000, 16000), w(" to", 16000, 80000)}}}
            << QString() << qint64(0) << "I walk to";
        QTest::newRow("agreement stops at the first difference")
            << QList<Pass>{{96000, {w(" A", 0, 8000), w(" B", 8000, 16000), w(" C", 16000, 96000)}},
                           {112000, {w(" A", 0, 8000), w(" Bee", 8000, 16000), w(" C", 16000, 112000)}}}
            << "A" << qint64(8000) << "A Bee C";
        QTest::newRow("passes a few tenths of a second apart do not vouch for each other")
            << QList<Pass>{{76000, {w(" Hello", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 76000)}},
                           {80000, {w(" Hello", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 80000)}}}
            << QString() << qint64(0) << "Hello there. How";
        QTest::newRow("but a pass 0.75 s earlier does")
            << QList<Pass>{{68000, {w(" Hello", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 68000)}},
                           {76000, {w(" Hello", 0, 8000), w(" where.", 8000, 16000), w(" How", 20000, 76000)}},
                           {80000, {w(" Hello", 0, 8000), w(" there.", 8000, 16000), w(" How", 20000, 80000)}}}
            << "Hello there." << qint64(18000) << "Hello there. How";
        QTest::newRow("a word needs a second of audio after it")
            << QList<Pass>{{32000, {w(" Hello", 0, 10000), w(" there.", 10000, 30000), w(" How", 30000, 32000)}},
                           {44000, {w(" Hello", 0, 10000), w(" there.", 10000, 30000), w(" How", 30000, 44000)}}}
            << "Hello" << qint64(10000) << "Hello there. How";
        QTest::newRow("the next pass starts at the settled point and settles on")
            << QList<Pass>{{64000, {w(" One", 0, 16000), w(" two", 16000, 32000), w(" thr", 32000, 64000)}},
                           {80000, {w(" One", 0, 16000), w(" two", 16000, 32000), w(" three", 32000, 80000)}},
                           // from 32000 on: agrees with what the pass before left unsettled
                           {112000, {w(" three", 0, 16000), w(" four", 16000, 80000)}}}
            << "One two three" << qint64(48000) << "One two three four";
        QTest::newRow("over 25 s unsettled: settles without agreement")
            << QList<Pass>{{420000, {w(" Long", 0, 100000), w(" one.", 100000, 200000), w(" Two", 200000, 420000)}}}
            << "Long one." << qint64(200000) << "Long one. Two";
        QTest::newRow("a pass that loops is ignored")
            << QList<Pass>{{64000, {w(" Ask", 0, 8000), w(" not", 8000, 16000), w(" what", 16000, 64000)}},
                           {80000, {w(" Ask,", 0, 8000), w(" ask,", 8000, 16000), w(" ask,", 16000, 24000),
                                    w(" ask", 24000, 80000)}}}
            << QString() << qint64(0) << "Ask not what";
        QTest::newRow("the settled word heard again at the cut counts once")
            << QList<Pass>{{64000, {w(" I'm", 0, 8000), w(" sorry,", 8000, 16000), w(" that", 16000, 24000),
                                    w(" is", 24000, 64000)}},
                           {80000, {w(" I'm", 0, 8000), w(" sorry,", 8000, 16000), w(" that", 16000, 24000),
                                    w(" is", 24000, 32000), w(" not", 32000, 80000)}},
                           // from 32000: "is" again, at the very start
                           {112000, {w(" Is", 0, 3000), w(" not", 3000, 20000), w(" valid", 20000, 80000)}}}
            << "I'm sorry, that is not" << qint64(52000) << "I'm sorry, that is not valid";
        QTest::newRow("a word left behind the cut is kept")
            << QList<Pass>{{64000, {w(" can", 0, 8000), w(" do", 8000, 12000), w(" for", 12000, 16000),
                                    w(" ewe.", 16000, 64000)}},
                           {80000, {w(" can", 0, 8000), w(" do", 8000, 12000), w(" for", 12000, 16000),
                                    w(" you.", 16000, 20000), w(" Ask", 24000, 28000), w(" what", 28000, 80000)}},
                           // settled to "for"; from the cut on "you" is no longer heard
                           {112000, {w(" ask", 0, 8000), w(" what", 8000, 12000), w(" you", 12000, 80000)}}}
            << "can do for you. Ask what" << qint64(28000) << "can do for you. Ask what you";
        QTest::newRow("markers take no part")
            << QList<Pass>{{64000, {w(" Hi.", 0, 16000), w(" [BLANK_AUDIO]", 16000, 20000), w(" You", 20000, 64000)}},
                           {80000, {w(" Hi.", 0, 16000), w(" You", 20000, 28000), w(" there", 28000, 80000)}}}
            << "Hi. You" << qint64(28000) << "Hi. You there";
    }
    void commitRule()
    {
        QFETCH(QList<Pass>, passes);
        QFETCH(QString, committed);
        QFETCH(qint64, committedEnd);
        QFETCH(QString, shown);
        LiveTranscript live;
        for (const Pass& p : passes)
            live.addPass(live.committedEnd(), p.to, p.words, {});
        QCOMPARE(live.committedText(), committed);
        QCOMPARE(live.committedEnd(), committedEnd);
        QCOMPARE(live.displayText(), shown);
    }

    void wordsLeftBehind_data()
    {
        QTest::addColumn<QString>("heardBefore");
        QTest::addColumn<QString>("heardAfter");
        QTest::addColumn<int>("behind");
        QTest::newRow("same start: nothing left behind") << "you. Ask what" << "you ask what you" << 0;
        QTest::newRow("first word gone") << "you. Ask what you" << "ask what you can" << 1;
        QTest::newRow("two words gone") << "key. Please enter your" << "enter your number" << 2;
        QTest::newRow("the placing pass ended inside the next word") << "is, the lead" << "The leader has left" << 1;
        QTest::newRow("the placing pass heard only one more word") << "key, weasels," << "Weasles have eaten" << 1;
        QTest::newRow("three words gone") << "out the asterisk open source PBX." << "open source PBX." << 3;
        QTest::newRow("a short last word alone is not enough") << "key, we" << "we have" << 0;
        QTest::newRow("one word in common is not enough") << "you. Ask what" << "ask not" << 0;
        QTest::newRow("a different start is a different hearing") << "the pound key" << "bound key" << 0;
        QTest::newRow("nothing after") << "you. Ask what" << "" << 0;
        QTest::newRow("nothing before") << "" << "ask what you" << 0;
    }
    void wordsLeftBehind()
    {
        QFETCH(QString, heardBefore);
        QFETCH(QString, heardAfter);
        QFETCH(int, behind);
        QCOMPARE(int(LiveTranscript::wordsLeftBehind(heardBefore.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                                     heardAfter.split(QLatin1Char(' '), Qt::SkipEmptyParts))),
                 behind);
    }

    // The settled text and the tail decoded after the release, joined: words
    // behind the last cut come back, a word heard on both sides counts once,
    // the case heard mid-sentence stands, and a blank tail changes nothing.
    void joinTail_data()
    {
        QTest::addColumn<QString>("settled");  // "settled|heard after the cut"
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("joined");
        QTest::newRow("blank tail") << "settled text" << " \n " << "settled text";
        QTest::newRow("nothing settled") << "" << " the whole thing." << "the whole thing.";
        QTest::newRow("last settled word heard again") << "Sorry, but" << " but the mailbox is full."
                                                       << "Sorry, but the mailbox is full.";
        QTest::newRow("a word left behind the cut") << "can do for|you. Ask what" << " ask what you can do."
                                                    << "can do for you. Ask what you can do.";
        QTest::newRow("mid-sentence case stands") << "And so my fellow Americans|ask not!"
                                                  << " Ask not what your country can do for you."
                                                  << "And so my fellow Americans ask not what your country can do for you.";
        // The tail is the recogniser's raw text: a silence marker before the
        // speech neither hides the word left behind nor takes the capital.
        QTest::newRow("a silence marker before the tail's words")
            << "can do for|you. Ask what" << " [BLANK_AUDIO] ask what you can do." << "can do for you. Ask what you can do.";
        QTest::newRow("only a silence marker") << "settled text." << " [BLANK_AUDIO]" << "settled text.";
    }
    void joinTail()
    {
        QFETCH(QString, settled);
        QFETCH(QString, tail);
        QFETCH(QString, joined);
        const QStringList parts = settled.split(QLatin1Char('|'));
        const QStringList afterCut = parts.size() > 1 ? parts[1].split(QLatin1Char(' ')) : QStringList();
        QCOMPARE(LiveTranscript::joinTail(parts[0], afterCut, afterCut, tail), joined);
    }

    // The cut goes where the audio is quiet between two agreed words, never
    // into continuous sound.
    void cutLandsInAQuietGap()
    {
        std::vector<float> audio(80000, 0.2f);
        std::fill(audio.begin() + 25600, audio.begin() + 30400, 0.0f);  // pause 1.6–1.9 s
        const QList<SpeechSegment> words{w(" Hello.", 0, 25000), w(" More", 29000, 50000), w(" words", 50000, 70000),
                                         w(" here", 70000, 80000)};
        LiveTranscript live;
        live.addPass(0, 64000, words, audio);
        live.addPass(0, 80000, words, audio);
        QCOMPARE(live.committedText(), QStringLiteral("Hello."));  // "More" is followed by no quiet
        QVERIFY2(live.committedEnd() >= 25600 && live.committedEnd() <= 30400,
                 qPrintable(QString::number(live.committedEnd())));
    }

    // Times that put a word into the quiet before it (as the recogniser does
    // with the first word of a window) must not cut before the word's sound:
    // the next pass would hear it again ("You you are now muted").
    void noCutBeforeTheWordIsHeard()
    {
        std::vector<float> audio(80000, 0.2f);
        std::fill(audio.begin(), audio.begin() + 6400, 0.0f);  // room tone before the first word
        const QList<SpeechSegment> words{w(" You", 0, 4000), w(" are", 4000, 12000), w(" now", 12000, 20000),
                                         w(" muted", 20000, 60000), w(" here", 60000, 80000)};
        LiveTranscript live;
        live.addPass(0, 64000, words, audio);
        live.addPass(0, 80000, words, audio);
        QCOMPARE(live.committedText(), QString());
        QCOMPARE(live.committedEnd(), qint64(0));
        // Once "You" has been heard, the pause after it is a cut.
        audio.resize(96000, 0.2f);
        std::fill(audio.begin() + 9600, audio.begin() + 12800, 0.0f);
        const QList<SpeechSegment> later{w(" You", 0, 9000), w(" are", 12800, 20000), w(" now", 20000, 40000),
                                         w(" muted", 40000, 80000)};
        live.addPass(0, 88000, later, audio);
        live.addPass(0, 96000, later, audio);
        QCOMPARE(live.committedText(), QStringLiteral("You"));
        QVERIFY2(live.committedEnd() >= 9600 && live.committedEnd() <= 12800,
                 qPrintable(QString::number(live.committedEnd())));
    }

    // At the release the last pass settles on its own, but still not its
    // last word, nor words without a second of audio after them, nor across
    // continuous sound.
    void releaseSettlesTheLastPass()
    {
        std::vector<float> audio(96000, 0.2f);
        std::fill(audio.begin() + 20000, audio.begin() + 24000, 0.0f);  // pause after "Two."
        LiveTranscript live;
        live.addPass(0, 96000, {w(" One", 0, 10000), w(" two.", 10000, 20000), w(" Three", 24000, 72000),
                                w(" four", 72000, 84000), w(" five", 84000, 96000)}, audio);
        QCOMPARE(live.committedEnd(), qint64(0));
        live.settleLastPass(audio);
        // "four" has a second after it, but runs into "five" and "Three"
        // into "four": the only quiet boundary is after "two.".
        QCOMPARE(live.committedText(), QStringLiteral("One two."));
        QVERIFY2(live.committedEnd() >= 20000 && live.committedEnd() <= 24000,
                 qPrintable(QString::number(live.committedEnd())));
        QCOMPARE(live.displayText(), QStringLiteral("One two. Three four five"));
        live.settleLastPass(audio);  // nothing more to settle
        QCOMPARE(live.committedText(), QStringLiteral("One two."));
    }

    // A pass that began before a commit is not counted again.
    void stalePassIsIgnored()
    {
        LiveTranscript live;
        const QList<SpeechSegment> s{w(" A.", 0, 16000), w(" B", 16000, 64000)};
        live.addPass(0, 52000, s, {});
        live.addPass(0, 64000, s, {});
        QCOMPARE(live.committedEnd(), qint64(16000));
        live.addPass(0, 70000, s, {});
        QCOMPARE(live.committedText(), QStringLiteral("A."));
        QCOMPARE(live.passes(), 2);
    }
};

QTEST_GUILESS_MAIN(TestLiveTranscript)
#include "tst_LiveTranscript.moc"
