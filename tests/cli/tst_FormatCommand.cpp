// wendra-cli format, run as a separate process in a private home: text on
// standard input, the formatted text on standard output, failures a message
// and a non-zero exit.
#include "support/GgufBuilder.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kCli = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");

// Output is kept as QString decoded from UTF-8. The default exit code of -1 marks a run that did
// not start, did not finish or did not exit normally.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// HOME, XDG_CONFIG_HOME and XDG_DATA_HOME all point inside home. Settings and data follow that
// folder, so the "nothing set up" case starts from an empty one.
Run runCli(const QString& home, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    p.setProcessEnvironment(env);
    p.start(kCli, args);
    // A process that never starts gives the default Run, whose -1 fails every exit-code
    // comparison.
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    // Closing the write channel ends the command's standard input. Without it, a command that
    // reads to the end would wait until the 120-second timeout.
    p.closeWriteChannel();
    // On timeout the process is killed and then waited on again, and the run counts as failed with
    // -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // A crash counts as -1, so the crafted-model test can tell an abort from a refusal that exits
    // 1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
}  // namespace

class TestFormatCommand : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli)); }

    void helpNamesTheSettingsKeys()
    {
        const Run r = runCli(m_home.path(), {"format", "--help"}, {});
        QCOMPARE(r.exitCode, 0);
        // The settings keys and the three options must all appear in the format help.
        for (const char* key : {"formattingProvider", "localFormattingModel", "formattingServiceUrl", "openAIBaseUrl",
                                "openAIModel", "--model", "--format", "--language"})
            QVERIFY2(r.out.contains(QLatin1String(key)), key);
    }

    void failuresAreAMessageAndNonZero_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        // The fresh home has no formatting provider or model configured, so this is exit 1.
        QTest::newRow("nothing set up") << QStringList{"format"} << 1 << "Text formatting is not set up";
        // README.md is an existing file that is not GGUF, so it reaches the format check rather
        // than the missing-file error.
        QTest::newRow("not a model") << QStringList{"format", "--model", WENDRA_SOURCE_DIR "/README.md"} << 1
                                     << "not a language model in GGUF format";
        QTest::newRow("missing file") << QStringList{"format", "--model", "/nonexistent/x.gguf"} << 1 << "is missing";
        // Mistakes in the arguments exit 2. Setup and model failures exit 1.
        QTest::newRow("unknown format") << QStringList{"format", "--format", "Sonnet"} << 2 << "no format named 'Sonnet'";
        QTest::newRow("option without value") << QStringList{"format", "--model"} << 2 << "--model needs a value";
    }
    void failuresAreAMessageAndNonZero()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        // Every row gets the same input, and on failure standard output must stay empty.
        const Run r = runCli(m_home.path(), args, "um hello there");
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // Raw gives the text back as it came, ended by one line break whatever
    // the input ended with: no blank line is added.
    void rawPrintsTheTextWithOneLineBreak_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("echo's line break") << QByteArray("um hello there\n");
        QTest::newRow("none") << QByteArray("um hello there");
        QTest::newRow("several") << QByteArray("um hello there\n\n");
    }
    void rawPrintsTheTextWithOneLineBreak()
    {
        QFETCH(QByteArray, input);
        const Run r = runCli(m_home.path(), {"format", "--format", "Raw"}, input);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("um hello there\n"));
    }

    // Crafted model files end in a sentence and exit 1, never in an abort
    // of the command (exit 134): one the check refuses before llama.cpp
    // reads it, and one that passes the check but aborts llama.cpp while it
    // builds the model (too many experts), which only the trial in a child
    // process meets. The trial's verdict is kept: the second run refuses
    // at once.
    void craftedModelsAreRefusedInWords()
    {
        using B = GgufBuilder;
        // Builds a minimal llama GGUF from four metadata entries and one tensor. The change
        // callback adds the crafted entry after the base entries and before the tensor.
        const auto model = [](auto change) {
            B b;
            b.set("general.architecture", B::string("llama"));
            b.set("llama.context_length", B::u32(64));
            b.set("llama.embedding_length", B::u32(8));
            b.set("llama.block_count", B::u32(1));
            change(b);
            b.addTensor("token_embd.weight", 8);
            return b.build();
        };
        QTemporaryDir dir;
        const QString alignment = dir.filePath(QStringLiteral("alignment.gguf"));
        const QString experts = dir.filePath(QStringLiteral("experts.gguf"));
        // Each QFile closes when its loop pass ends, so both files are complete on disk before the
        // first run.
        for (const auto& [path, data] :
             {std::pair{alignment, model([](B& b) { b.set("general.alignment", B::scalar(B::U8, B::raw<quint8>(32))); })},
              std::pair{experts, model([](B& b) { b.set("llama.expert_count", B::u32(100000)); })}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        Run r = runCli(m_home.path(), {"format", "--model", alignment}, "um hello there");
        QCOMPARE(r.exitCode, 1);
        // The message quotes the file name and the offending entry.
        QVERIFY2(r.err.contains(QStringLiteral("\u201calignment.gguf\u201d is damaged: its entry \u201cgeneral.alignment\u201d")),
                 qPrintable(r.err));

        r = runCli(m_home.path(), {"format", "--model", experts}, "um hello there");
        QCOMPARE(r.exitCode, 1);
        // The expected text names signal 6. That is the abort the child process met, reported here
        // as a sentence with exit 1.
        QVERIFY2(r.err.contains(QStringLiteral("\u201cexperts.gguf\u201d crashed the language model engine when Wendra "
                                               "tried it in a separate process (signal 6, Aborted)")),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        // This run uses the same home as the run before, so a verdict kept from that run can be
        // found here.
        r = runCli(m_home.path(), {"format", "--model", experts}, "um hello there");
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("crashed the language model engine")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("Trial run of")), qPrintable(r.err));  // kept, not tried again
    }

    void formatsWithTheModelOnThisComputer()
    {
        const QString model = testenv::testLanguageModelPath();
        // A missing test language model fails this test rather than skipping it.
        if (model.isEmpty())
            QFAIL("no test language model: run scripts/fetch-llm.sh (or set WENDRA_TEST_LLM)");
        const Run r = runCli(m_home.path(), {"format", "--model", model, "--format", "clean", "--language", "en"},
                             "um so the meeting is on tuesday");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The model's wording is not checked: only that some text came back and that it ends with
        // a line break.
        QVERIFY(!r.out.trimmed().isEmpty());
        QVERIFY(r.out.endsWith(QLatin1Char('\n')));
    }
};

QTEST_GUILESS_MAIN(TestFormatCommand)
#include "tst_FormatCommand.moc"
