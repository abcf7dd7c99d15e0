/*
 * Checks the segmenter that splits words written together, such as "thankyou", into known words.
 * The built-in word sets and suffix rules decide which pieces count as words, and segment picks
 * one split of a lower-case body. splitJammedWords handles each space-separated token in turn: it
 * takes off the surrounding punctuation and any contraction ending, splits the body, puts the
 * original capitals back and then reattaches what it took off. A large lexicon of real words keeps
 * some tokens whole, and a combining mark always stays with the character before it.
 */
#include "speech/text/WordSegmenter.h"

#include <QtTest>

using namespace WordSegmenter;

// Texts with combining marks are written with explicit escapes so the tests
// say exactly which code points they hold.
class TestWordSegmenter : public QObject {
    Q_OBJECT
private slots:
    void wordSetsHoldTheBuiltInLists()
    {
        // The sizes of the three built-in sets are fixed here, so adding or removing a list entry
        // fails this check first.
        QCOMPARE(knownWords().size(), 725);
        QCOMPARE(highFreqWords().size(), 93);
        QCOMPARE(midFreqWords().size(), 56);
        for (const char* w : {"thank", "you", "sunbathe", "index", "i", "a"})
            QVERIFY2(knownWords().contains(std::string_view(w)), w);
        QVERIFY(highFreqWords().contains(std::string_view("does")));
        QVERIFY(midFreqWords().contains(std::string_view("life")));
        // Lookups are case-sensitive, so callers must lower-case a word before asking.
        QVERIFY(!knownWords().contains(QStringView(u"Thank")));  // sets hold lower case only
    }

    // Two bonus words are not known words, so they can never be produced.
    void bonusWordsOutsideTheVocabularyAreNeverAccepted()
    {
        QVERIFY(highFreqWords().contains(std::string_view("him")));
        QVERIFY(midFreqWords().contains(std::string_view("first")));
        // Being in a frequency set does not make a word known, so a frequency bonus alone never
        // admits a word.
        QVERIFY(!isKnownWord(u"him"));
        QVERIFY(!isKnownWord(u"first"));
        // Because "him" is unknown, no sequence of known words covers the token, and it comes back
        // as written.
        QCOMPARE(WordSegmenter::splitJammedWords(QStringLiteral("tohim")), QStringLiteral("tohim"));
        QCOMPARE(WordSegmenter::splitJammedWords(QStringLiteral("firstthing")), QStringLiteral("firstthing"));
    }

    void contractionEndingsInTestOrder()
    {
        const QStringList expected{"'s", "'m", "'t", "'re", "'ve", "'ll", "'d",
                                   u"\u2019s"_qs, u"\u2019m"_qs, u"\u2019t"_qs, u"\u2019re"_qs,
                                   u"\u2019ve"_qs, u"\u2019ll"_qs, u"\u2019d"_qs};
        QStringList actual;
        for (QStringView e : contractionEndings())
            actual << e.toString();
        // Lists are compared, so order matters: the straight-apostrophe endings come first, then
        // the same endings with U+2019.
        QCOMPARE(actual, expected);
    }

    void knownWordRules_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("known");
        QTest::newRow("in the list") << "thank" << true;
        QTest::newRow("plural") << "looks" << true;
        QTest::newRow("plural -es") << "goes" << true;
        QTest::newRow("plural -ies") << "tries" << true;
        // A word ending in -ss is not read as a plural.
        QTest::newRow("-ss is no plural") << "boss" << false;
        // Three characters are too few for the plural rule.
        QTest::newRow("plural needs four characters") << "ats" << false;
        // The rule goes by form, so "yets" passes even though it is no English word.
        QTest::newRow("plural of a non-word stem") << "yets" << true;
        QTest::newRow("-ing") << "working" << true;
        QTest::newRow("-ing with e") << "making" << true;
        QTest::newRow("-ing doubled") << "running" << true;
        QTest::newRow("-ing doubled putt") << "putting" << true;
        // "ring" has four characters, fewer than the six the -ing rule needs.
        QTest::newRow("-ing needs six characters") << "ring" << false;
        QTest::newRow("-ed") << "helped" << true;
        QTest::newRow("-ed with e") << "closed" << true;
        QTest::newRow("-ed doubled") << "stopped" << true;
        QTest::newRow("-er") << "player" << true;
        QTest::newRow("-er with e") << "writer" << true;
        QTest::newRow("-er doubled") << "bigger" << true;
        QTest::newRow("-ly") << "nicely" << true;
        // "simply" passes only because it is listed, since the -ly rule does not restore an e.
        QTest::newRow("-ly takes no e") << "simply" << true;  // listed itself
        // The -ly rule finds no known stem in "truly".
        QTest::newRow("-ly of unknown stem") << "truly" << false;
        QTest::newRow("not a word") << "thankyou" << false;
        // The rules see the word as given, so a capital makes it unknown.
        QTest::newRow("capitals are not lower-cased here") << "Thank" << false;
        QTest::newRow("other scripts") << QString::fromUtf8("café") << false;
        // An empty string is never a known word.
        QTest::newRow("empty") << "" << false;
    }
    void knownWordRules()
    {
        QFETCH(QString, word);
        QFETCH(bool, known);
        QCOMPARE(isKnownWord(word), known);
    }

    void segmentPrefersLongAndCommonWords_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("words");  // empty: none
        QTest::newRow("two words") << "thankyou" << QStringList{"thank", "you"};
        // Every piece of a split is a known word, and the pieces together cover the input exactly.
        QTest::newRow("long sentence") << "tobeornottobe" << QStringList{"to", "be", "or", "not", "to", "be"};
        // «not he» and «no the» both score 37: the shorter last word wins.
        QTest::newRow("tie: shorter last word") << "nothe" << QStringList{"not", "he"};
        // "he" is shorter than "she", so "its he" wins over "it she" in the tie.
        QTest::newRow("tie: its he") << "itshe" << QStringList{"its", "he"};
        // A word accepted only through a suffix rule can still be a piece of a split.
        QTest::newRow("morphology in a split") << "yetsend" << QStringList{"yets", "end"};
        // A body that is already one known word gives no value, not a one-word list.
        QTest::newRow("a single word is no split") << "thank" << QStringList{};
        // When no sequence of known words covers the whole body, segment returns nothing.
        QTest::newRow("cannot be covered") << "helloworld" << QStringList{};
        QTest::newRow("non-ASCII") << QString::fromUtf8("thankyoü") << QStringList{};
    }
    void segmentPrefersLongAndCommonWords()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, words);
        const std::optional<QStringList> got = segment(input);
        // An empty expected list means segment must return no value; on failure the message shows
        // the split it did return, joined by '|'.
        if (words.isEmpty())
            QVERIFY2(!got.has_value(), qPrintable(got.value_or(QStringList()).join('|')));
        else
            QCOMPARE(got.value_or(QStringList{"<none>"}), words);
    }

    void splitJammedWords_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("thankyou") << "thankyou" << "thank you";
        QTest::newRow("capital first") << "Thankyou" << "Thank you";
        QTest::newRow("all capitals") << "THANKYOU" << "THANK YOU";
        // Capitals inside the token are kept at the positions where they stood.
        QTest::newRow("inner capitals") << "ThankYouVeryMuch" << "Thank You Very Much";
        // The lone "i" is not raised to "I".
        QTest::newRow("single i stays lower") << "iwanttogo" << "i want to go";
        QTest::newRow("goodmorning") << "goodmorning" << "good morning";
        QTest::newRow("workingonit") << "workingonit" << "working on it";
        QTest::newRow("letmeknow") << "letmeknow" << "let me know";
        QTest::newRow("tobeornottobe") << "tobeornottobe" << "to be or not to be";
        QTest::newRow("tie") << "nothe" << "not he";
        QTest::newRow("tie its") << "itshe" << "its he";
        QTest::newRow("morphology") << "yetsend" << "yets end";
        // A token that is itself a known word is not split, even where smaller pieces would cover
        // it.
        QTest::newRow("known: cannot") << "cannot" << "cannot";
        QTest::newRow("known: weather") << "weather" << "weather";
        QTest::newRow("known: someday") << "someday" << "someday";
        QTest::newRow("known: upset") << "upset" << "upset";
        // Known words give these tokens no full cover, so they are left as written.
        QTest::newRow("uncovered: nevermind") << "nevermind" << "nevermind";
        QTest::newRow("uncovered: helloworld") << "helloworld" << "helloworld";
        QTest::newRow("uncovered: tomorrow") << "tomorrow" << "tomorrow";
        QTest::newRow("uncovered: breakfast") << "breakfast" << "breakfast";
        QTest::newRow("short: atm") << "atm" << "atm";
        // The body "can" left after "'t" comes off is not split, and the ending goes back on.
        QTest::newRow("short body after ending") << "can't" << "can't";
        // Short tokens are still split when known words cover them.
        QTest::newRow("short: isit") << "isit" << "is it";
        // Punctuation on either side is taken off before splitting and put back around the result.
        QTest::newRow("punctuation carried") << "(thankyou)," << "(thank you),";
        QTest::newRow("ending carried") << "thankyou's" << "thank you's";
        QTest::newRow("curly ending carried") << u"thankyou\u2019s"_qs << u"thank you\u2019s"_qs;
        QTest::newRow("ending capitals kept") << "THANKYOU'S" << "THANK YOU'S";
        // Runs of spaces between tokens are copied unchanged.
        QTest::newRow("spaces kept exactly") << "a  b" << "a  b";
        QTest::newRow("leading and trailing spaces kept") << " thankyou  " << " thank you  ";
        // A tab is not a separator, so "thankyou\tnow" is a single token that known words cannot
        // cover.
        QTest::newRow("tabs are inside tokens") << "thankyou\tnow" << "thankyou\tnow";
        // A digit in the body leaves the token as written.
        QTest::newRow("digits stay") << "thankyou2" << "thankyou2";
        QTest::newRow("only punctuation") << "...!" << "...!";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("many tokens") << "well thankyou, goodmorning!" << "well thank you, good morning!";
    }
    void splitJammedWords()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(WordSegmenter::splitJammedWords(input), expected);
    }

    // A real English word stays as it is even where the small vocabulary
    // could explain it as several words («discussion» is not «discuss i on»).
    void lexiconWordsAreLeftAlone_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("discussion") << "discussion";
        QTest::newRow("theme") << "theme";
        QTest::newRow("themes") << "themes";
        QTest::newRow("foundation") << "foundation";
        QTest::newRow("sometime") << "sometime";
        QTest::newRow("notebook") << "notebook";
        // The lexicon check runs on the lower-cased body, after the punctuation comes off.
        QTest::newRow("capitalised, with punctuation") << "(Discussion),";
        QTest::newRow("with ending") << "Foundation's";
        QTest::newRow("sentence") << "the discussion about themes";
    }
    void lexiconWordsAreLeftAlone()
    {
        QFETCH(QString, input);
        QCOMPARE(WordSegmenter::splitJammedWords(input), input);
    }

    // Checks the lexicon that keeps real words whole, including that none of the examples the
    // segmenter must split is in it, since any of them in it would stay whole.
    void lexiconIsTheLowerCasedSystemWordList()
    {
        // The actual size is printed when this check fails.
        QVERIFY2(lexiconSize() > 150000, qPrintable(QString::number(lexiconSize())));
        QVERIFY(isLexiconWord(u"discussion"));
        QVERIFY(isLexiconWord(u"aachen"));                     // listed capitalised
        QVERIFY(isLexiconWord(QString::fromUtf8("asunción")));  // non-ASCII entries too
        QVERIFY(isLexiconWord(u"a"));                          // first entry
        QVERIFY(!isLexiconWord(u"Discussion"));                // lookups are lower-case
        QVERIFY(!isLexiconWord(u"thankyou"));
        QVERIFY(!isLexiconWord(u""));
        QVERIFY(!isLexiconWord(u"zzzzzzzzzzzz"));  // past the last entry
        // The examples the segmenter must still split are not in it.
        for (const char* w : {"thankyou", "goodmorning", "workingonit", "letmeknow", "tobeornottobe",
                              "iwanttogo", "nothe", "itshe", "yetsend", "thankyouverymuch"})
            QVERIFY2(!isLexiconWord(QString::fromLatin1(w)), w);
    }

    void punctuationAroundAToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<QString>("trailing");
        QTest::newRow("brackets") << "(thankyou)," << "(" << "thankyou" << "),";
        // Digits count like letters, so "1" is the stripped part and only "#" and "." are
        // punctuation.
        QTest::newRow("numbers count") << "#1." << "#" << "1" << ".";
        // Only the ends are stripped, so the inner apostrophe stays.
        QTest::newRow("inner punctuation kept") << "\"it's\"" << "\"" << "it's" << "\"";
        // With no letter or digit, the whole token is both the leading and the trailing
        // punctuation, and the stripped part is empty.
        QTest::newRow("no letters") << "..." << "..." << "" << "...";
        QTest::newRow("empty") << "" << "" << "" << "";
        // Letters of other scripts count as letters here, though isKnownWord rejects them.
        QTest::newRow("other scripts") << QString::fromUtf8("¿qué?") << QString::fromUtf8("¿")
                                       << QString::fromUtf8("qué") << "?";
        // A combining mark belongs to the character before it: «ú» written
        // as u + U+0301 is a letter, a quote with a mark is punctuation.
        QTest::newRow("decomposed letter at the end") << u"you\u0301!"_qs << "" << u"you\u0301"_qs << "!";
        // The mark after the quote joins it, so the quote and its mark together are the leading
        // punctuation.
        QTest::newRow("marked quote at the start") << u"\"\u0301you"_qs << u"\"\u0301"_qs << "you" << "";
    }
    void punctuationAroundAToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, leading);
        QFETCH(QString, stripped);
        QFETCH(QString, trailing);
        // Except for a token with no letters or digits, the three parts together rebuild the token
        // in every row.
        QCOMPARE(leadingPunctuation(token), leading);
        QCOMPARE(stripPunctuation(token), stripped);
        QCOMPARE(trailingPunctuation(token), trailing);
    }

    void splitContractionKeepsTheEndingAsWritten_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("ending");
        QTest::newRow("'s") << "thankyou's" << "thankyou" << "'s";
        // The ending keeps the case it was written in.
        QTest::newRow("capitals") << "THANKYOU'LL" << "THANKYOU" << "'LL";
        QTest::newRow("curly") << u"we\u2019re"_qs << "we" << u"\u2019re"_qs;
        QTest::newRow("'d") << "I'd" << "I" << "'d";
        QTest::newRow("none") << "cats" << "cats" << "";
        // The ending runs from the apostrophe, so "don't" splits into "don" and "'t", not at
        // "n't".
        QTest::newRow("n't is 't") << "don't" << "don" << "'t";
        // A token that is only an ending leaves an empty body.
        QTest::newRow("only the ending") << "'s" << "" << "'s";
        // «ś» (s + U+0301) is not the letter s.
        QTest::newRow("marked s is no ending") << u"it's\u0301"_qs << u"it's\u0301"_qs << "";
    }
    void splitContractionKeepsTheEndingAsWritten()
    {
        QFETCH(QString, token);
        QFETCH(QString, body);
        QFETCH(QString, ending);
        const auto [b, e] = splitContraction(token);
        QCOMPARE(b, body);
        QCOMPARE(e, ending);
    }

    void restoreCaseTakesCapitalsOfTheBody_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QStringList>("segmented");
        QTest::addColumn<QString>("expected");
        // Capitals are copied position by position from the original onto the segments, which hold
        // the same letters in lower case.
        QTest::newRow("first letter") << "Thankyou" << QStringList{"thank", "you"} << "Thank you";
        QTest::newRow("inner") << "thankYou" << QStringList{"thank", "you"} << "thank You";
        QTest::newRow("all") << "THANKYOU" << QStringList{"thank", "you"} << "THANK YOU";
        // Characters, not UTF-16 units, are walked in step: «É» written as
        // E + U+0301 is one character of the body.
        QTest::newRow("decomposed capital")
            << u"E\u0301AB"_qs << QStringList{u"\u00e9"_qs, "ab"} << u"E\u0301 AB"_qs;
    }
    void restoreCaseTakesCapitalsOfTheBody()
    {
        QFETCH(QString, original);
        QFETCH(QStringList, segmented);
        QFETCH(QString, expected);
        // In the decomposed row the result keeps the original's spelling, E + U+0301, rather than
        // the segment's precomposed é, with the walk over characters keeping "ab" aligned with
        // "AB".
        QCOMPARE(restoreCase(original, segmented), expected);
    }

    // The stripped part ends with the whole last character: a token ending
    // in u + U+0301 has the body «thankyoú», which no known words cover.
    void combiningMarksStayWithTheirLetter()
    {
        const QString decomposed = u"thankyou\u0301"_qs;
        QCOMPARE(WordSegmenter::splitJammedWords(decomposed), decomposed);
        const QString marked = u"thankyou,\u0301"_qs;  // mark on the comma: punctuation
        // The mark on the comma makes it part of the trailing punctuation, so the body "thankyou"
        // is split and the comma goes back on with its mark.
        QCOMPARE(WordSegmenter::splitJammedWords(marked), u"thank you,\u0301"_qs);
    }
};

QTEST_APPLESS_MAIN(TestWordSegmenter)
#include "tst_WordSegmenter.moc"
