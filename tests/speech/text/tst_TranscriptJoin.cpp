// Joining the texts on both sides of a cut in the audio.
#include "speech/text/TranscriptJoin.h"

#include <QtTest>

class TestTranscriptJoin : public QObject {
    Q_OBJECT
private slots:
    void join_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("joined");
        QTest::newRow("plain") << "one two" << " three" << "one two three";
        QTest::newRow("either side empty") << "  " << " three " << "three";
        QTest::newRow("nothing after") << "one. " << " " << "one.";
        QTest::newRow("sentence goes on: the clip's full stop goes")
            << "Please send the report." << "to Maria before lunch." << "Please send the report to Maria before lunch.";
        QTest::newRow("new sentence keeps it") << "Send the report." << "Then call." << "Send the report. Then call.";
        QTest::newRow("ellipsis stays") << "Well..." << "maybe" << "Well... maybe";
        QTest::newRow("question mark stays") << "Really?" << "yes" << "Really? yes";
        QTest::newRow("two repeated words once") << "the updated budget" << "updated budget figures"
                                                 << "the updated budget figures";
        QTest::newRow("the later side's version of a repeat") << "we need the report." << "the report, today"
                                                              << "we need the report, today";
        QTest::newRow("repeat across case and punctuation") << "send it to Maria." << "Maria, before lunch"
                                                            << "send it to Maria, before lunch";
        QTest::newRow("short single word may repeat") << "I said that" << "that is fine" << "I said that that is fine";
        QTest::newRow("number after stop") << "It costs 5." << "20 dollars" << "It costs 5. 20 dollars";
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
        QCOMPARE(transcriptjoin::promptFrom(QStringLiteral(" Send the report. "), false), QStringLiteral("Send the report."));
        QCOMPARE(transcriptjoin::promptFrom(QStringLiteral("Send the report."), true), QStringLiteral("Send the report"));
        // Long text: the last characters, from a word start.
        const QString p = transcriptjoin::promptFrom(QStringLiteral("alpha beta gamma delta"), false, 12);
        QCOMPARE(p, QStringLiteral("gamma delta"));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptJoin)
#include "tst_TranscriptJoin.moc"
