// wendra-cli clean, run as a separate process the way a user or a script
// would: text on standard input, cleaned text and one newline on output.
#include "support/CliProcess.h"

#include <QtTest>

namespace {
// Absolute path put together at compile time from WENDRA_BINARY_DIR, so every case runs the
// wendra-cli of this build tree.
const QString kCli = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");

using cliprocess::Run;

// Hands the arguments and the standard-input bytes to cliprocess::run with this binary. Exit code,
// standard output and standard error come back as raw bytes and are compared byte for byte.
Run runCli(const QStringList& args, const QByteArray& input)
{
    return cliprocess::run(kCli, args, input);
}
}  // namespace

class TestCleanCommand : public QObject {
    Q_OBJECT
private slots:
    // Stops the suite at once, naming the path, when the binary is not there. Otherwise each case
    // would fail separately on a process that cannot start.
    void initTestCase() { QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli)); }

    void printsCleanedTextAndOneNewline_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // The missing space inside the glued word comes back, and one space is added after the
        // full stop.
        QTest::newRow("glued sentence") << QByteArray("thankyou.Next") << QByteArray("thank you. Next\n");
        QTest::newRow("markers and split contraction")
            << QByteArray(" <|en|> i 'm here[BLANK_AUDIO]") << QByteArray("i'm here\n");
        QTest::newRow("real words unchanged")
            << QByteArray("the discussion about themes") << QByteArray("the discussion about themes\n");
        // Runs of spaces collapse to one. The input's own newline is trimmed, and the command
        // still ends its output with exactly one.
        QTest::newRow("trailing newline of the input is trimmed") << QByteArray("a    b\n") << QByteArray("a b\n");
        // Empty standard input is not an error: the command exits 0 and prints a lone newline.
        QTest::newRow("empty input") << QByteArray() << QByteArray("\n");
        // The expected output turns the three-byte sequence, and the space before it, into an
        // ASCII apostrophe. The two-byte sequence in the last word passes through untouched.
        QTest::newRow("UTF-8 kept") << QByteArray("we \xE2\x80\x99ll go, caf\xC3\xA9") << QByteArray("we'll go, caf\xC3\xA9\n");
        QTest::newRow("byte order mark dropped") << QByteArray("\xEF\xBB\xBFhi") << QByteArray("hi\n");
    }
    void printsCleanedTextAndOneNewline()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const Run r = runCli({"clean"}, input);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expected);
        // A successful run must leave standard error empty.
        QCOMPARE(r.err, QByteArray());
    }

    void rejectsInvalidUtf8_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The literal is split in two because a C++ \x escape takes every following hex digit.
        // Written as one literal, "cd" would become part of the \x80 escape.
        QTest::newRow("stray continuation byte") << QByteArray("ab\x80"
                                                               "cd");
        QTest::newRow("truncated sequence at the end") << QByteArray("caf\xC3");
        QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("Latin-1 text") << QByteArray("caf\xE9");
    }
    void rejectsInvalidUtf8()
    {
        QFETCH(QByteArray, input);
        const Run r = runCli({"clean"}, input);
        // Bad input bytes give exit 1, while the bad argument below gives exit 2.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains("not valid UTF-8"), r.err.constData());
    }

    void rejectsArguments()
    {
        // One positional argument too many is a usage error: nothing on standard output and a
        // message on standard error.
        const Run r = runCli({"clean", "extra"}, "text");
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QByteArray());
        QVERIFY(!r.err.isEmpty());
    }

    void helpListsTheCommand()
    {
        // --help is given with no command and no input.
        const Run r = runCli({"--help"}, {});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("clean"), r.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestCleanCommand)
#include "tst_CleanCommand.moc"
