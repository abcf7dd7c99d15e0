/*
 * Checks cleanUpSpacing, which turns raw recogniser text into readable text. It drops <|…|>
 * markers and [BLANK_AUDIO], collapses runs of spaces, rejoins split contractions, adds spaces
 * after punctuation and where lower case meets a capital, and parts jammed words. The expected
 * outputs pin its exact behaviour, including splits such as "e. g." and "print (x)". A separate
 * group checks wendra::text::isWordBoundaryAfterLetter, which reports whether a Unicode word
 * boundary follows a given position. Further groups check that patterns act on whole
 * user-perceived characters, and that odd input still comes out trimmed with no double spaces.
 */
#include "speech/text/SpacingCleanup.h"
#include "speech/text/WordBreak.h"

#include <QtTest>

// Texts with combining marks or other special code points are written with
// explicit escapes so each case says exactly what it holds.
class TestSpacingCleanup : public QObject {
    Q_OBJECT
private slots:
    void cleansRawTranscripts_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        // Markers and silence.
        QTest::newRow("control markers")
            << " <|startoftranscript|><|en|><|transcribe|><|0.00|> Hello world.<|2.40|>" << "Hello world.";
        QTest::newRow("silence only") << "[BLANK_AUDIO]" << "";
        QTest::newRow("markers and spaces only") << " <|en|>  [BLANK_AUDIO] <|0.00|> " << "";
        // A bar inside the angle brackets keeps this from being removed as a marker, so the text
        // is left whole.
        QTest::newRow("marker with a bar inside stays") << "a <|x|y|> b" << "a <|x|y|> b";
        // One pass: the marker left by removing the inner one is not removed.
        QTest::newRow("markers are not rescanned") << "<|a<|b|>|>" << "<|a|>";
        // The silence tag goes and the split "i 'm" is rejoined. The lower-case i is not
        // capitalised.
        QTest::newRow("split contraction after removed silence")
            << " <|en|> i 'm here[BLANK_AUDIO]" << "i'm here";

        // Spaces.
        QTest::newRow("four spaces") << "a    b" << "a b";
        QTest::newRow("five spaces") << "a     b" << "a b";
        // Only space characters collapse. Tabs, line breaks and the single spaces beside them
        // stay.
        QTest::newRow("tabs and line breaks are not collapsed") << "a\t\tb \n\n c" << "a\t\tb \n\n c";
        QTest::newRow("white space only") << " \t\n \r\n " << "";
        QTest::newRow("empty") << "" << "";

        // Split contractions.
        QTest::newRow("I 'm") << "I 'm here" << "I'm here";
        // Joining a split contraction also straightens a curly apostrophe. Compare the glued curly
        // row below, which stays curly.
        QTest::newRow("curly apostrophe becomes straight") << u"we \u2019ll go"_qs << "we'll go";
        QTest::newRow("n is no contraction ending") << "rock 'n roll" << "rock 'n roll";
        QTest::newRow("spaces before the apostrophe collapse first") << "it   's" << "it's";
        // There is no join, because the word runs on past the ending "s". A later step still parts
        // "sa" into "s a".
        QTest::newRow("ending must end a word") << "it 'sa" << "it 's a";
        QTest::newRow("ending before a comma") << "I 'd, then" << "I'd, then";
        // A digit counts as a word character before the apostrophe.
        QTest::newRow("after a digit") << "the 90 's" << "the 90's";
        // A hyphen is no word character, so nothing joins.
        QTest::newRow("needs a word character before") << "- 's" << "- 's";

        // Punctuation and case changes.
        QTest::newRow("glued sentence") << "thankyou.Next" << "thank you. Next";
        QTest::newRow("before lower case too") << "Wait.what" << "Wait. what";
        QTest::newRow("question and exclamation") << "Why?Because!Yes" << "Why? Because! Yes";
        // A letter, full stop, letter sequence always gains a space, so abbreviations and dotted
        // names split too. Digits around a full stop or comma do not.
        QTest::newRow("abbreviation") << "e.g." << "e. g.";
        QTest::newRow("dotted name") << "file.name.txt" << "file. name. txt";
        QTest::newRow("decimal number") << "3.5" << "3.5";
        QTest::newRow("thousands") << "1,000" << "1,000";
        QTest::newRow("comma") << "a,b" << "a, b";
        QTest::newRow("comma before capital") << "yes,Sir" << "yes, Sir";
        QTest::newRow("camel case") << "camelCase" << "camel Case";
        // A space goes in only where a lower-case letter meets a capital, so a run of capitals
        // stays together.
        QTest::newRow("lower then capitals") << "aBC" << "a BC";
        QTest::newRow("capitals then lower") << "ABc" << "ABc";
        QTest::newRow("jammed capitals split first") << "ThankYouVeryMuch" << "Thank You Very Much";
        QTest::newRow("quote after a letter") << "said\"hi" << "said \"hi";
        // Any quote directly after a letter gets a space before it, closing quotes included.
        QTest::newRow("closing quote too") << "\"hi\"" << "\"hi \"";
        QTest::newRow("parenthesis") << "print(x)" << "print (x)";
        QTest::newRow("glued contraction") << "it'sgreat" << "it's great";
        QTest::newRow("glued n't") << "don'tknow" << "don't know";
        QTest::newRow("glued curly kept curly") << u"it\u2019sgood"_qs << u"it\u2019s good"_qs;
        // After the apostrophe ending, the capital also triggers the case-change split.
        QTest::newRow("glued before capital: case change") << "it'sGood" << "it's Good";

        // ASCII letters only in steps 5 to 9.
        QTest::newRow("accented capital after full stop") << QString::fromUtf8("end.Émile") << QString::fromUtf8("end.Émile");
        QTest::newRow("accented lower before capital") << QString::fromUtf8("éB") << QString::fromUtf8("éB");

        // Jammed words, and real words that stay.
        QTest::newRow("jammed") << "i wanttogo home" << "i want to go home";
        // Words that could be read as two shorter words, such as "themes" or "notebook", are kept
        // whole.
        QTest::newRow("real words stay") << "the discussion about themes" << "the discussion about themes";
        QTest::newRow("real word notebook stays") << "my notebook" << "my notebook";
    }
    void cleansRawTranscripts()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(cleanUpSpacing(input), expected);
    }

    // Step 4's \b is a boundary of Unicode default word segmentation, not
    // PCRE's change between \w and \W.
    void contractionEndsOnUnicodeWordBoundary_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // «s.x» and «s:x» are one word (full stop and colon between letters).
        QTest::newRow("full stop between letters") << "it 's.x" << "it 's. x";
        QTest::newRow("colon between letters") << "it 's:x" << "it 's:x";
        // With the full stop at the end, a boundary follows "s", so the join happens.
        QTest::newRow("full stop at the end") << "it 's." << "it's.";
        // A soft hyphen (a format character) does not end a word.
        QTest::newRow("soft hyphen") << u"it 's\u00ADx"_qs << u"it 's\u00ADx"_qs;
        // Accented letters continue the word.
        QTest::newRow("accented letter") << QString::fromUtf8("it 'sé") << QString::fromUtf8("it 'sé");
        // Ideographs are words of their own, so the contraction ends before one.
        QTest::newRow("ideograph") << QString::fromUtf8("it 's中文") << QString::fromUtf8("it's中文");
    }
    void contractionEndsOnUnicodeWordBoundary()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(cleanUpSpacing(input), expected);
    }

    void wordBoundaryAfterALetter_data()
    {
        // The position tested is 1, just after the leading "s" in every row.
        QTest::addColumn<QString>("text");  // boundary tested after the first character
        QTest::addColumn<bool>("boundary");
        QTest::newRow("end of text") << "s" << true;
        QTest::newRow("space") << "s x" << true;
        QTest::newRow("line break") << "s\nx" << true;
        QTest::newRow("letter") << "sx" << false;
        QTest::newRow("digit") << "s1" << false;
        QTest::newRow("underscore") << "s_" << false;
        // Apostrophe, full stop and colon between two letters do not break the word. An apostrophe
        // at the end or a full stop before a digit does break it, and a comma does too.
        QTest::newRow("apostrophe before a letter") << "s'x" << false;
        QTest::newRow("apostrophe at the end") << "s'" << true;
        QTest::newRow("full stop before a letter") << "s.x" << false;
        QTest::newRow("full stop before a digit") << "s.1" << true;
        QTest::newRow("full stop, soft hyphen, letter") << u"s.\u00ADx"_qs << false;
        QTest::newRow("colon before a letter") << "s:x" << false;
        QTest::newRow("comma before a letter") << "s,x" << true;
        // Combining marks and soft hyphens attach to the letter before them, so there is no
        // boundary. A zero width space is a boundary.
        QTest::newRow("combining mark") << u"s\u0301"_qs << false;
        QTest::newRow("soft hyphen") << u"s\u00ADx"_qs << false;
        QTest::newRow("zero width space") << u"s\u200Bx"_qs << true;
        QTest::newRow("accented letter") << u"s\u00E9"_qs << false;
        // A Hebrew letter after the Latin one continues the word. Ideographs, katakana, Thai and
        // emoji start a new one.
        QTest::newRow("Hebrew letter") << u"s\u05E9"_qs << false;
        QTest::newRow("ideograph") << u"s\u4E2D"_qs << true;
        QTest::newRow("katakana") << u"s\u30A2"_qs << true;
        QTest::newRow("Thai") << u"s\u0E01"_qs << true;
        // Index 1 lies just before a surrogate pair here, and the pair is read as one letter.
        QTest::newRow("letter outside the BMP") << u"s\U0001D400"_qs << false;
        QTest::newRow("emoji") << u"s\U0001F600"_qs << true;
    }
    void wordBoundaryAfterALetter()
    {
        QFETCH(QString, text);
        QFETCH(bool, boundary);
        // The position is a QString index, counted in UTF-16 units.
        QCOMPARE(wendra::text::isWordBoundaryAfterLetter(text, 1), boundary);
    }

    // Patterns match user-perceived characters: a letter with a combining
    // mark is a character of its own, neither the bare letter nor a mark.
    void patternsMatchWholeCharacters_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // B with a combining acute is not an ASCII capital, so there is no camel-case split.
        QTest::newRow("marked capital is no ASCII capital") << u"aB\u0301"_qs << u"aB\u0301"_qs;
        QTest::newRow("marked letter after full stop") << u"end.N\u0303o"_qs << u"end.N\u0303o"_qs;
        QTest::newRow("marked s is no contraction ending") << u"it 's\u0301"_qs << u"it 's\u0301"_qs;
        // The e with its combining mark is still a word character, so the contraction joins.
        QTest::newRow("decomposed letter is a word character") << u"cafe\u0301 's"_qs << u"cafe\u0301's"_qs;
        // A bar followed by a mark is a different character. No bare bar stands inside, so the
        // whole marker is removed.
        QTest::newRow("marked bar is not a bar") << u"x<|a|\u0301b|>y"_qs << "xy";
        QTest::newRow("marked quote is no quote") << u"said\"\u0301hi"_qs << u"said\"\u0301hi"_qs;
        // The two-code-point emoji sequence before the full stop does not stop the space being
        // added after it.
        QTest::newRow("emoji sequence") << u"ok\U0001F44D\U0001F3FD.Next"_qs << u"ok\U0001F44D\U0001F3FD. Next"_qs;
    }
    void patternsMatchWholeCharacters()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(cleanUpSpacing(input), expected);
    }

    // Every step is total: odd input never breaks the promise of clean output.
    void oddInputStaysClean_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + "a  b";
        QTest::newRow("lone low surrogate") << "it 's" + QString(QChar(0xDC00));
        QTest::newRow("nul") << QString(QChar(0)) + "thankyou  ";
        // 1000 spaces must still shrink to one.
        QTest::newRow("long run of spaces") << "a" + QString(1000, ' ') + "b";
        // 200 copies of "thankyou" make a 1600-character token for the word-splitting step.
        QTest::newRow("long jammed token") << QString("thankyou").repeated(200);
        // A marker without its closing bars must not stop the spaces from collapsing.
        QTest::newRow("unterminated marker") << "<|en hello  world";
    }
    void oddInputStaysClean()
    {
        QFETCH(QString, input);
        const QString out = cleanUpSpacing(input);
        // These are the two properties every output must have: no double space, and no white space
        // at either end.
        QVERIFY2(!out.contains("  "), qPrintable(out));
        QCOMPARE(out, out.trimmed());
    }
};

// QTEST_APPLESS_MAIN creates no QCoreApplication; these tests only call string functions.
QTEST_APPLESS_MAIN(TestSpacingCleanup)
#include "tst_SpacingCleanup.moc"
