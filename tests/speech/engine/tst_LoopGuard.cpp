// The guard against a recogniser stuck in a loop: when a run of tokens has
// repeated itself, and which words of the stopped pass are kept.
#include "speech/engine/LoopGuard.h"

#include <QtTest>

// Lets addColumn and QFETCH carry token vectors as test data.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Appends run to before the given number of times; for example repeat({4, 8}, 2, {1}) returns {1,
// 4, 8, 4, 8}.
std::vector<int> repeat(const std::vector<int>& run, int times, std::vector<int> before = {})
{
    for (int i = 0; i < times; ++i)
        before.insert(before.end(), run.begin(), run.end());
    return before;
}

// Builds one segment per space-separated word, each with a leading space and a 4000-sample slot
// that starts where the previous one ended.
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

// Joins the texts and collapses whitespace, so expected strings are written without the segments'
// leading spaces.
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
        // Two copies of a run are expected not to count as a loop; the row below, with a third
        // copy, flips the result.
        QTest::newRow("phrase twice is speech") << repeat({4, 8, 15, 16}, 2, {1, 2}) << false;
        QTest::newRow("phrase three times") << repeat({4, 8, 15, 16}, 3, {1, 2}) << true;
        std::vector<int> sentence;
        for (int i = 0; i < 60; ++i)
            sentence.push_back(100 + i);
        QTest::newRow("60-token sentence three times") << repeat(sentence, 3, {1}) << true;
        QTest::newRow("two-token run three times") << repeat({21, 22}, 3, {9}) << true;
        // A single repeated token needs six copies, where the multi-token runs above need only
        // three.
        QTest::newRow("one token five times") << repeat({7}, 5, {1}) << false;
        QTest::newRow("one token six times") << repeat({7}, 6, {1}) << true;
        // Three copies followed by one different token: the repetition no longer ends the
        // sequence, so no loop is expected.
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
        // A phrase said only twice, here "no no" in two places, is expected to come back
        // unchanged.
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
        // The middle segment holds three copies within itself, and the last segment is nothing but
        // one more copy.
        const QList<SpeechSegment> pass = {{QStringLiteral(" Thank you."), 0, 16000},
                                           {QStringLiteral(" Hold on. Hold on. Hold on."), 16000, 48000},
                                           {QStringLiteral(" Hold on."), 48000, 64000}};
        const QList<SpeechSegment> kept = loopguard::dropRepeats(pass);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0], pass[0]);
        QCOMPARE(kept[1].text, QStringLiteral(" Hold on."));
        // The kept segment keeps its original span, 16000 to 48000, although its text shrank to
        // one copy.
        QCOMPARE(kept[1].startSample, 16000);
        QCOMPARE(kept[1].endSample, 48000);
    }

    // A phrase written a second time straight after itself: the copy goes
    // when its times show it cannot be speech. Segments are "text@start-end"
    // in tenths of a second; the audio given is `total` tenths long.
    void dropEcho_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("kept");
        // The copy spans 20 to 44 tenths, so it ends exactly where the 44-tenth audio ends.
        QTest::newRow("copy runs into the quiet at the end")
            << "Please send the report to me.@0-20|Please send the report to me.@20-44" << 44
            << "Please send the report to me.";
        // The copy takes half a second, where the first took two.
        QTest::newRow("copy far too quick")
            << "And so my fellow American.@0-20|And so my fellow American.@20-25|Ask not.@25-36" << 40
            << "And so my fellow American. Ask not.";
        QTest::newRow("copy with no time at all")
            << "Please send the report to me.@0-20|Please send the report to me.@20-20|You@20-39" << 39
            << "Please send the report to me. You";
        // Both copies take 1.5 s and more speech follows, so both are expected to stay.
        QTest::newRow("said twice at an even pace, then more")
            << "Turn left here.@0-15|Turn left here.@15-30|Then stop.@30-40" << 45
            << "Turn left here. Turn left here. Then stop.";
        QTest::newRow("two words twice stay") << "Thank you.@0-10|Thank you.@10-20" << 20 << "Thank you. Thank you.";
        // The same check with one segment per word: the second run of five words is expected to
        // go.
        QTest::newRow("word segments of a live pass")
            << " and@0-3| so@3-6| my@6-9| fellow@9-12| Americans@12-20| and@20-22| so@22-24| my@24-26| fellow@26-28| "
               "Americans@28-36"
            << 36 << "and so my fellow Americans";
    }
    void dropEcho()
    {
        QFETCH(QString, pass);
        QFETCH(int, total);
        QFETCH(QString, kept);
        QList<SpeechSegment> segments;
        for (const QString& part : pass.split(QLatin1Char('|'))) {
            const QStringList textAndTimes = part.split(QLatin1Char('@'));
            const QStringList times = textAndTimes[1].split(QLatin1Char('-'));
            // Each tenth of a second becomes 1600 samples, so "@20-44" gives 32000 to 70400; the
            // text is trimmed and given one leading space.
            segments.append({QLatin1Char(' ') + textAndTimes[0].trimmed(), times[0].toLongLong() * 1600, times[1].toLongLong() * 1600});
        }
        // The audio length uses the same 1600 samples per tenth.
        QCOMPARE(text(loopguard::dropEcho(segments, qint64(total) * 1600)), kept);
    }
};

QTEST_APPLESS_MAIN(tst_LoopGuard)
#include "tst_LoopGuard.moc"
