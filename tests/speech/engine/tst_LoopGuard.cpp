// The guard against a recogniser stuck in a loop: when a run of tokens has
// repeated itself, and which words of the stopped pass are kept.
#include "speech/engine/LoopGuard.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::vector<int> repeat(const std::vector<int>& run, int times, std::vector<int> before = {})
{
    for (int i = 0; i < times; ++i)
        before.insert(before.end(), run.begin(), run.end());
    return before;
}

QList<SpeechSegment> words(const QString& text)
{
    QList<SpeechSegment> out;
    qint64 t = 0;
    for (const QString& w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        out.append({QLatin1Char(' ') + w, t, t + 4000});
        t += 4000;
    }
    return out;
}

QString text(const QList<SpeechSegment>& segments)
{
    QString s;
    for (const SpeechSegment& seg : segments)
        s += seg.text;
    return s.simplified();
}

}  // namespace

class tst_LoopGuard : public QObject {
    Q_OBJECT
private slots:
    void endsInLoop_data()
    {
        QTest::addColumn<std::vector<int>>("tokens");
        QTest::addColumn<bool>("loop");
        QTest::newRow("no tokens") << std::vector<int>{} << false;
        QTest::newRow("ordinary sentence") << std::vector<int>{5, 9, 12, 7, 5, 9, 3, 11} << false;
        QTest::newRow("phrase twice is speech") << repeat({4, 8, 15, 16}, 2, {1, 2}) << false;
        QTest::newRow("phrase three times") << repeat({4, 8, 15, 16}, 3, {1, 2}) << true;
        std::vector<int> sentence;
        for (int i = 0; i < 60; ++i)
            sentence.push_back(100 + i);
        QTest::newRow("60-token sentence three times") << repeat(sentence, 3, {1}) << true;
        QTest::newRow("two-token run three times") << repeat({21, 22}, 3, {9}) << true;
        QTest::newRow("one token five times") << repeat({7}, 5, {1}) << false;
        QTest::newRow("one token six times") << repeat({7}, 6, {1}) << true;
        std::vector<int> movedOn = repeat({4, 8, 15}, 3);
        movedOn.push_back(99);
        QTest::newRow("only the end counts") << movedOn << false;
    }
    void endsInLoop()
    {
        QFETCH(std::vector<int>, tokens);
        QFETCH(bool, loop);
        QCOMPARE(loopguard::endsInLoop(tokens), loop);
    }

    void dropRepeats_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("kept");
        QTest::newRow("loop at the end, partial last copy")
            << "The conference will begin when the leader around us. The conference will begin when the leader around "
               "us. The conference will begin when the"
            << "The conference will begin when the leader around us.";
        QTest::newRow("words before the loop stay") << "Please hold. ask, ask, ask, ask," << "Please hold. ask,";
        QTest::newRow("compared without case and punctuation")
            << "And so my fellow Americans. and so my fellow Americans, And so my fellow Americans"
            << "And so my fellow Americans.";
        QTest::newRow("said twice on purpose") << "no no, I said no no" << "no no, I said no no";
        QTest::newRow("nothing repeated") << "You are now muted." << "You are now muted.";
    }
    void dropRepeats()
    {
        QFETCH(QString, pass);
        QFETCH(QString, kept);
        QCOMPARE(text(loopguard::dropRepeats(words(pass))), kept);
    }

    // Phrase segments (no word times): the segment holding the loop keeps its
    // first copy and its times; later segments made only of copies go.
    void phraseSegments()
    {
        const QList<SpeechSegment> pass = {{QStringLiteral(" Thank you."), 0, 16000},
                                           {QStringLiteral(" Hold on. Hold on. Hold on."), 16000, 48000},
                                           {QStringLiteral(" Hold on."), 48000, 64000}};
        const QList<SpeechSegment> kept = loopguard::dropRepeats(pass);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0], pass[0]);
        QCOMPARE(kept[1].text, QStringLiteral(" Hold on."));
        QCOMPARE(kept[1].startSample, 16000);
        QCOMPARE(kept[1].endSample, 48000);
    }
};

QTEST_APPLESS_MAIN(tst_LoopGuard)
#include "tst_LoopGuard.moc"
