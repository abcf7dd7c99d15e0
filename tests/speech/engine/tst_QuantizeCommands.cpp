// `wendra-cli quantize`, `import-model --quantize` and `probe-model` as a
// user runs them: a finished file on success; on bad input a message in the
// user's terms, a non-zero exit and nothing half-written in the folder.
#include "Ct2Fixture.h"
#include "speech/engine/GgmlModelFile.h"
#include "support/TestEnv.h"

#include <ggml.h>

#include <QProcess>
#include <QtTest>

// Runs the built wendra-cli as a child process and checks `quantize`, `import-model --quantize`
// and `probe-model` from outside. initTestCase converts a CT2 fixture into one f16 model that
// every later data function and test reads as input; QtTest calls the data functions after
// initTestCase, so they can rely on it. In each argument list the words OUT, IN and CT2 are
// replaced by real paths just before the run. Success rows check the stored weight type, the file
// size and that the output is alone in a fresh folder. Failure rows check the exit code, the
// stderr message, empty stdout, an empty output folder and an unchanged input hash.
class TestQuantizeCommands : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    // Lives for the whole test case and holds ct2, f16.bin, notes.txt and already-q5_1.bin.
    QTemporaryDir m_dir;
    QString m_ct2;
    // Written by a plain import-model, so it holds unquantized weights; it serves as input and as
    // the size yardstick.
    QString m_f16;

    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Waits up to 120000 ms (two minutes) and kills the child on timeout; a crash or a kill is
    // reported as exit code -1, which never matches the expected 0, 1 or 2.
    static Result run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"), args);
        if (!p.waitForFinished(120000))
            p.kill();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    static QStringList filesIn(const QString& folder)
    {
        // Hidden entries are listed too, so a leftover dot-file counts. Sorting by name makes the
        // list comparable as a whole.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli")))
            QSKIP("wendra-cli not built");
        m_ct2 = m_dir.filePath(QStringLiteral("ct2"));
        ct2fixture::writeModel(m_ct2);
        m_f16 = m_dir.filePath(QStringLiteral("f16.bin"));
        // Every later row reads m_f16, so a failed import here stops the test case rather than
        // letting each row fail alone.
        QCOMPARE(run({QStringLiteral("import-model"), m_ct2, m_f16}).exitCode, 0);
    }

    void quantizeAndImportWriteFinishedFiles_data()
    {
        QTest::addColumn<QStringList>("args");  // OUT stands for the output file
        QTest::addColumn<int>("ftype");
        // The rows cover both types accepted by quantize, and --quantize both after and before the
        // positional paths.
        QTest::newRow("quantize q8_0") << QStringList{QStringLiteral("quantize"), QStringLiteral("IN"), QStringLiteral("OUT"), QStringLiteral("q8_0")}
                                       << int(GGML_FTYPE_MOSTLY_Q8_0);
        QTest::newRow("quantize q5_1") << QStringList{QStringLiteral("quantize"), QStringLiteral("IN"), QStringLiteral("OUT"), QStringLiteral("q5_1")}
                                       << int(GGML_FTYPE_MOSTLY_Q5_1);
        QTest::newRow("import-model --quantize q5_1")
            << QStringList{QStringLiteral("import-model"), QStringLiteral("CT2"), QStringLiteral("OUT"), QStringLiteral("--quantize"), QStringLiteral("q5_1")}
            << int(GGML_FTYPE_MOSTLY_Q5_1);
        QTest::newRow("import-model, option first")
            << QStringList{QStringLiteral("import-model"), QStringLiteral("--quantize"), QStringLiteral("q8_0"), QStringLiteral("CT2"), QStringLiteral("OUT")}
            << int(GGML_FTYPE_MOSTLY_Q8_0);
    }

    void quantizeAndImportWriteFinishedFiles()
    {
        QFETCH(QStringList, args);
        QFETCH(int, ftype);
        QTemporaryDir outDir;
        const QString out = outDir.filePath(QStringLiteral("model.bin"));
        // replaceInStrings rewrites substrings in every argument, so rows without a given word are
        // left unchanged.
        args.replaceInStrings(QStringLiteral("OUT"), out);
        args.replaceInStrings(QStringLiteral("IN"), m_f16);
        args.replaceInStrings(QStringLiteral("CT2"), m_ct2);
        const Result r = run(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral(" MB")), qPrintable(r.out));
        const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(out);
        QCOMPARE(info.weightFtype, ftype);
        // The limit is computed in integers, multiplying before dividing: a 100 MB f16 file must
        // give an output under 60 MB. Both q8_0 and q5_1 store fewer bits per weight than f16.
        QVERIFY(info.fileSize < QFileInfo(m_f16).size() * 6 / 10);
        // No working files left beside it.
        QCOMPARE(filesIn(outDir.path()), QStringList{QStringLiteral("model.bin")});
    }

    void badInputIsRefusedInTheUsersTerms_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Plain text, used both as a non-model input for quantize and as a non-model file for
        // probe-model.
        const QString notes = m_dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile f(notes);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("shopping list, not a model");
        }
        const QString q5 = m_dir.filePath(QStringLiteral("already-q5_1.bin"));
        // The q5_1 file is reused when it already exists in m_dir, so the quantize runs only when
        // the file is absent. An exit code other than 0 stops the data function.
        if (!QFileInfo::exists(q5))
            QCOMPARE(run({QStringLiteral("quantize"), m_f16, q5, QStringLiteral("q5_1")}).exitCode, 0);
        const QString OUT = QStringLiteral("OUT");
        // Exit code 2 marks a bad command line: unknown or unsupported type, too few arguments or
        // a missing type. Exit code 1 marks a problem with a file's contents or its location.
        QTest::newRow("unknown type") << QStringList{QStringLiteral("quantize"), m_f16, OUT, QStringLiteral("q4_0")} << 2
                                      << QStringLiteral("unknown quantization type 'q4_0': choose q8_0 or q5_1");
        QTest::newRow("f16 is no quantization") << QStringList{QStringLiteral("quantize"), m_f16, OUT, QStringLiteral("f16")} << 2
                                                << QStringLiteral("choose q8_0 or q5_1");
        QTest::newRow("missing input") << QStringList{QStringLiteral("quantize"), m_dir.filePath(QStringLiteral("nope.bin")), OUT, QStringLiteral("q8_0")}
                                       << 1 << QStringLiteral("nope.bin: no such file");
        QTest::newRow("input is not a model") << QStringList{QStringLiteral("quantize"), notes, OUT, QStringLiteral("q8_0")} << 1
                                              << QStringLiteral("damaged or not a Whisper model");
        QTest::newRow("input already quantized") << QStringList{QStringLiteral("quantize"), q5, OUT, QStringLiteral("q8_0")} << 1
                                                 << QStringLiteral("already stored as q5_1");
        // Output path equals the input path; the hash check in the test proves the input keeps its
        // bytes.
        QTest::newRow("output is the input") << QStringList{QStringLiteral("quantize"), m_f16, m_f16, QStringLiteral("q8_0")} << 1
                                             << QStringLiteral("would replace the input");
        QTest::newRow("too few arguments") << QStringList{QStringLiteral("quantize"), m_f16, OUT} << 2 << QStringLiteral("usage");
        QTest::newRow("import with unknown type")
            << QStringList{QStringLiteral("import-model"), m_ct2, OUT, QStringLiteral("--quantize"), QStringLiteral("int8")} << 2
            << QStringLiteral("unknown quantization type 'int8'");
        QTest::newRow("import with type missing") << QStringList{QStringLiteral("import-model"), m_ct2, OUT, QStringLiteral("--quantize")}
                                                  << 2 << QStringLiteral("--quantize needs a type");
        QTest::newRow("import of a folder that is no model")
            << QStringList{QStringLiteral("import-model"), m_dir.path(), OUT, QStringLiteral("--quantize"), QStringLiteral("q8_0")} << 1
            << QStringLiteral("cannot be converted");
        QTest::newRow("probe of a file that is no model") << QStringList{QStringLiteral("probe-model"), notes} << 1
                                                          << QStringLiteral("damaged or not a Whisper model");
        QTest::newRow("probe without a file") << QStringList{QStringLiteral("probe-model")} << 2 << QStringLiteral("usage");
    }

    void badInputIsRefusedInTheUsersTerms()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir outDir;
        // Each row gets its own empty folder; rows without OUT never touch it.
        args.replaceInStrings(QStringLiteral("OUT"), outDir.filePath(QStringLiteral("out.bin")));
        // Hashed before the run so that any write to the shared f16 input is detected.
        const QByteArray f16Sha1 = ggmlmodel::sha1OfFile(m_f16);
        const Result r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // A refused command must leave nothing in the output folder, not even a partial file.
        QCOMPARE(filesIn(outDir.path()), QStringList{});
        QCOMPARE(ggmlmodel::sha1OfFile(m_f16), f16Sha1);  // the input is never touched
    }
};

QTEST_GUILESS_MAIN(TestQuantizeCommands)
#include "tst_QuantizeCommands.moc"
