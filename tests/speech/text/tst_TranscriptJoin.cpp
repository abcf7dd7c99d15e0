// Joining the texts on both sides of a cut in the audio.
#include "speech/text/TranscriptJoin.h"

#include <QtTest>

// Runs transcriptjoin::join over table rows and checks promptFrom; every expected string fixes the
// exact spacing, case and punctuation of the joined text.
class TestTranscriptJoin : public QObject {
    Q_OBJECT
private slots:
    void join_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("joined");
        // The later side's leading space is not doubled, so the two sides meet with a single
        // space.
        QTest::newRow("plain") << "one two" << " three" << "one two three";
        // A side holding only spaces counts as empty, and the other side comes back trimmed at
        // both ends.
        QTest::newRow("either side empty") << "  " << " three " << "three";
        QTest::newRow("nothing after") << "one. " << " " << "one.";
        // The earlier side ends with a full stop, so the later side's lower-case "and" is raised
        // to "And".
        QTest::newRow("a settled sentence end stands; what follows starts with a capital")
            << "And so, for your country." << "and so my fellow" << "And so, for your country. And so my fellow";
        QTest::newRow("new sentence as decoded") << "Send the report." << "Then call." << "Send the report. Then call.";
        QTest::newRow("no sentence end: goes on as decoded") << "Please send the report" << "to Maria."
                                                             << "Please send the report to Maria.";
        // With no stop before the cut, the capital "To" is lowered, while "I" and "Maria" in the
        // next rows keep their capitals.
        QTest::newRow("cut inside a sentence: the clip's capital goes") << "Please send the report" << "To Maria today."
                                                                    << "Please send the report to Maria today.";
        QTest::newRow("names and I keep their capital") << "and then" << "I told Maria" << "and then I told Maria";
        QTest::newRow("a name keeps its capital") << "send it to" << "Maria today" << "send it to Maria today";
        // Three dots do not end a sentence, so "maybe" stays lower case.
        QTest::newRow("ellipsis is no sentence end") << "Well..." << "maybe" << "Well... maybe";
        // A question mark inside closing quotes still ends the sentence, so "yes" becomes "Yes".
        QTest::newRow("question mark and quote") << "He asked \"really?\"" << "yes" << "He asked \"really?\" Yes";
        // "updated budget" ends one side and starts the other, so it appears only once.
        QTest::newRow("two repeated words once") << "the updated budget" << "updated budget figures"
                                                 << "the updated budget figures";
        // The overlap is taken from the later side, so "report." becomes "report," and the stop is
        // lost.
        QTest::newRow("the later side's version of a repeat") << "we need the report." << "the report, today"
                                                              << "we need the report, today";
        QTest::newRow("repeat across case and punctuation") << "send it to Maria." << "Maria, before lunch"
                                                            << "send it to Maria, before lunch";
        // Here a one-word overlap of a short word appears twice, giving "that that".
        QTest::newRow("short single word may repeat") << "I said that" << "that is fine" << "I said that that is fine";
        // The stop after the digit still counts, but "20" has no letter to capitalise.
        QTest::newRow("number after stop") << "It costs 5." << "20 dollars" << "It costs 5. 20 dollars";
        // The overlap differs in case and in its final stop; the result keeps the earlier
        // lower-case words and takes the later side's stop.
        QTest::newRow("a whole phrase heard on both sides")
            << "call limit reached the number is not answering" << "The number is not answering."
            << "call limit reached the number is not answering.";
        // Unlike the "that that" row, this one-word overlap is merged when the earlier side ends
        // in a stop.
        QTest::newRow("repeat after a stop") << "we need the report." << "report, today" << "we need the report, today";
    }
    // The words after the cut as a pass that heard them mid-sentence wrote
    // them decide the case of the text decoded from the cut.
    void joinTakesTheCaseHeardInContext_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("context");
        QTest::addColumn<QString>("joined");
        // The context word "not!" matches "not" despite its mark, and the lower-case "ask" lowers
        // the decoded "Ask".
        QTest::newRow("heard in lower case: the clip's capital goes")
            << "And so my fellow Americans" << "Ask not what your country can do for you." << QStringList{"ask", "not!"}
            << "And so my fellow Americans ask not what your country can do for you.";
        QTest::newRow("heard with its capital: a name stays") << "send it to" << "Dana today" << QStringList{"Dana"}
                                                             << "send it to Dana today";
        // The context's first word differs from the decoded first word, so "Ask" keeps its
        // capital.
        QTest::newRow("another word heard: no evidence") << "And so my fellow Americans" << "Ask not"
                                                         << QStringList{"and"} << "And so my fellow Americans Ask not";
        // A stop before the cut outweighs the lower-case context.
        QTest::newRow("a settled sentence end still starts a sentence")
            << "Send the report." << "ask Maria" << QStringList{"ask"} << "Send the report. Ask Maria";
    }
    void joinTakesTheCaseHeardInContext()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, context);
        QFETCH(QString, joined);
        QCOMPARE(transcriptjoin::join(before, after, context), joined);
    }

    void join()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, joined);
        QCOMPARE(transcriptjoin::join(before, after), joined);
    }

    void prompt()
    {
        // Spaces on both sides of the prompt are trimmed.
        QCOMPARE(transcriptjoin::promptFrom(QStringLiteral(" Send the report. ")), QStringLiteral("Send the report."));
        // Long text: the last characters, from a word start.
        const QString p = transcriptjoin::promptFrom(QStringLiteral("alpha beta gamma delta"), 12);
        // With a limit of 12, the last 12 characters of the 22-character text are " gamma delta";
        // the prompt starts at a word, so the leading space is dropped.
        QCOMPARE(p, QStringLiteral("gamma delta"));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptJoin)
#include "tst_TranscriptJoin.moc"
