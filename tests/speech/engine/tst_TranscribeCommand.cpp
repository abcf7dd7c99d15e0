// `wendra-cli transcribe` and `wendra-cli import-model` as a user runs them:
// text on standard output, clear errors and a non-zero exit otherwise.
#include "Ct2Fixture.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QtTest>

// Runs the built wendra-cli as a child process and checks `transcribe` and `import-model` from
// outside. The run helper collects the exit code, stdout and stderr. m_dir holds the inputs the
// tests write, and write() creates them. The transcribing test needs the tiny.en model and is
// skipped without it. The failure rows require the given exit code, the given stderr text and an
// empty stdout. importModelConvertsAndRefuses converts a good CT2 fixture, refuses one with an
// untied projection and leaves no output behind, then rejects a call that has no output path.
class TestTranscribeCommand : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    // Holds the CT2 fixtures, their converted outputs and the fake audio file for the whole test
    // case.
    QTemporaryDir m_dir;

    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
    };

    static Result run(const QStringList& args)
    {
        QProcess p;
        p.setProgram(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"));
        p.setArguments(args);
        p.start();
        // Two-minute limit. On timeout the child is killed and the exit code becomes -1.
        if (!p.waitForFinished(120000))
            p.kill();
        // A crash or a kill gives -1, so it can never pass as 0, 1 or 2.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Truncate makes a second write to the same name replace the old bytes instead of appending to
    // them.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return p;
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli")))
            QSKIP("wendra-cli not built");
    }

    void transcribePrintsTheSentence()
    {
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh");
        const Result r = run({QStringLiteral("transcribe"), QStringLiteral(WENDRA_JFK_WAV), QStringLiteral("--model"), model, QStringLiteral("--threads"), QStringLiteral("1")});
        QCOMPARE(r.exitCode, 0);
        // Lower-casing makes the check ignore capitals and the sentence start. On failure, both
        // streams are printed.
        QVERIFY2(r.out.toLower().contains(QStringLiteral("ask not what your country can do for you")), qPrintable(r.out + r.err));
        QVERIFY(r.out.endsWith(QLatin1Char('\n')));
        QCOMPARE(r.out.count(QLatin1Char('\n')), 1);  // only the text on standard output
    }

    void transcribeFailsClearly_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // The file has a .wav name but holds text, so the command must look at the contents, not
        // the extension.
        const QString textFile = write(QStringLiteral("notes.wav"), "plain text, not audio");
        const QString wav = QStringLiteral(WENDRA_JFK_WAV);
        QTest::newRow("missing file") << QStringList{QStringLiteral("transcribe"), m_dir.filePath(QStringLiteral("nope.wav")), QStringLiteral("--model"), wav}
                                      << 1 << QStringLiteral("no such file");
        QTest::newRow("not a WAV") << QStringList{QStringLiteral("transcribe"), textFile, QStringLiteral("--model"), wav}
                                   << 1 << QStringLiteral("not a WAV file");
        // The JFK recording is passed as the model, so a real file that is not a model must be
        // refused.
        QTest::newRow("model that is not a model") << QStringList{QStringLiteral("transcribe"), wav, QStringLiteral("--model"), wav}
                                                   << 1 << QStringLiteral("damaged or not a Whisper model");
        // Exit code 2 marks a command-line mistake: a missing file, an unknown size or conflicting
        // options.
        QTest::newRow("no file") << QStringList{QStringLiteral("transcribe")} << 2 << QStringLiteral("usage");
        QTest::newRow("bad size") << QStringList{QStringLiteral("transcribe"), wav, QStringLiteral("--size"), QStringLiteral("large")}
                                  << 2 << QStringLiteral("small or medium");
        QTest::newRow("both model and size")
            << QStringList{QStringLiteral("transcribe"), wav, QStringLiteral("--model"), wav, QStringLiteral("--size"), QStringLiteral("small")}
            << 2 << QStringLiteral("not both");
    }

    void transcribeFailsClearly()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Result r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void importModelConvertsAndRefuses()
    {
        const QString good = m_dir.filePath(QStringLiteral("ct2-good"));
        ct2fixture::writeModel(good);
        const QString out = m_dir.filePath(QStringLiteral("good.bin"));
        Result r = run({QStringLiteral("import-model"), good, out});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("float16")), qPrintable(r.out + r.err));
        // Over 1000000 bytes shows that real weights were written, not just a header.
        QVERIFY(QFileInfo(out).size() > 1000000);

        const QString bad = m_dir.filePath(QStringLiteral("ct2-untied"));
        ct2fixture::Options o;
        o.untiedProjection = true;
        ct2fixture::writeModel(bad, o);
        const QString badOut = m_dir.filePath(QStringLiteral("bad.bin"));
        r = run({QStringLiteral("import-model"), bad, badOut});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("not tied")), qPrintable(r.err));
        // A refused conversion must leave no output file at all.
        QVERIFY(!QFileInfo::exists(badOut));

        // With the output path missing, the command must exit with 2.
        r = run({QStringLiteral("import-model"), good});
        QCOMPARE(r.exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestTranscribeCommand)
#include "tst_TranscribeCommand.moc"
