// The trial run of a model in a child process: how the child's end becomes a
// verdict (children that crash, fail, hang or never start), and the real
// probe as both executables run it — `wendra-cli probe-model` and the tray
// app's hidden argument, which must work without a display; and the encoder
// time the child reports when asked.
#include "speech/engine/ModelProbe.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>

using Verdict = ModelProbe::Verdict;

namespace {
// Built from the WENDRA_BINARY_DIR definition; tests that need these programs skip when they are
// not built.
const QString cliPath = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");
const QString appPath = QStringLiteral(WENDRA_BINARY_DIR "/src/app/main/wendra");

// sh -c takes the word after the script as $0, so "probe" fills $0 and the arguments ModelProbe
// appends start at $1.
ModelProbe::Command shell(const QString& script)
{
    // The model path arrives as $1.
    return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("probe")}};
}
}  // namespace

// Checks ModelProbe against shell scripts that end in known ways, then against the real
// executables.
class TestModelProbe : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    // Holds files for the missing-program, damaged-model and missing-model cases.
    QTemporaryDir m_dir;

private slots:
    void childsEndBecomesTheVerdict_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // test -n succeeds only if a non-empty path arrived as $1.
        QTest::newRow("works") << QStringLiteral("test -n \"$1\"") << 10000 << int(Verdict::ok) << 0 << QString();
        // kill $$ signals the shell itself, so the child dies by that signal and the code is the
        // signal number.
        QTest::newRow("segmentation fault") << QStringLiteral("kill -SEGV $$") << 10000 << int(Verdict::crashed) << int(SIGSEGV)
                                            << QStringLiteral("signal 11, Segmentation fault");
        QTest::newRow("failed assertion aborts") << QStringLiteral("kill -ABRT $$") << 10000 << int(Verdict::crashed)
                                                 << int(SIGABRT) << QStringLiteral("signal 6");
        // Writes a line to stdout, the error to stderr and a blank stderr line, then exits 3. The
        // detail must contain the exit code followed by the stderr text.
        QTest::newRow("refuses the file") << QStringLiteral("echo loading; echo \"$1: bad weights\" >&2; echo >&2; exit 3")
                                          << 10000 << int(Verdict::failed) << 3 << QStringLiteral("exit code 3: /m.bin: bad weights");
        // exec replaces the shell with sleep, so the kill on timeout hits the sleeping process
        // itself. "0.3 s" is the 300 ms timeout written in seconds.
        QTest::newRow("hangs") << QStringLiteral("exec sleep 60") << 300 << int(Verdict::timedOut) << 0 << QStringLiteral("0.3 s");
    }

    void childsEndBecomesTheVerdict()
    {
        QFETCH(QString, script);
        QFETCH(int, timeoutMs);
        QFETCH(int, verdict);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QElapsedTimer clock;
        clock.start();
        const ModelProbe::Result r = ModelProbe(shell(script), timeoutMs).run(QStringLiteral("/m.bin"));
        QVERIFY(r.started);
        QCOMPARE(int(r.verdict), verdict);
        // passed() holds only for the ok verdict.
        QCOMPARE(r.passed(), verdict == int(Verdict::ok));
        QCOMPARE(r.code, code);
        QVERIFY2(r.detail.contains(detail), qPrintable(r.detail));
        QVERIFY(clock.elapsed() < 8000);  // a hanging child is killed, not waited for
    }

    // With --time-encoder the child reports its best encoder time on
    // standard output; a child that says nothing usable leaves it at 0.
    void encoderTimeIsReadFromTheChild_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("timeEncoder");
        QTest::addColumn<double>("encoderMs");
        // The encoder line is printed only when $2 is --time-encoder, so the "not asked" row shows
        // that the flag is sent only when requested.
        const QString answers = QStringLiteral("echo \"$1: loads and transcribes (80 ms)\"; "
                                               "[ \"$2\" = --time-encoder ] && echo 'encoder: 463.2 ms (best of 3)'; exit 0");
        QTest::newRow("asked") << answers << true << 463.2;
        QTest::newRow("not asked") << answers << false << 0.0;
        QTest::newRow("whole milliseconds") << QStringLiteral("echo 'encoder: 12 ms'") << true << 12.0;
        QTest::newRow("no figure") << QStringLiteral("echo 'encoder: soon'") << true << 0.0;
        QTest::newRow("figure on standard error") << QStringLiteral("echo 'encoder: 12 ms' >&2") << true << 0.0;
        QTest::newRow("figure, then a failure") << QStringLiteral("echo 'encoder: 12 ms'; exit 1") << true << 0.0;
    }

    void encoderTimeIsReadFromTheChild()
    {
        QFETCH(QString, script);
        QFETCH(bool, timeEncoder);
        QFETCH(double, encoderMs);
        // run takes the model path, 0 and whether to request encoder timing.
        const ModelProbe::Result r = ModelProbe(shell(script), 10000).run(QStringLiteral("/m.bin"), 0, timeEncoder);
        QVERIFY(r.started);
        QCOMPARE(r.encoderMs, encoderMs);
    }

    void missingProgramGivesNoVerdict()
    {
        // The program sits in an empty temporary directory, so it cannot exist.
        const ModelProbe::Result r = ModelProbe({m_dir.filePath(QStringLiteral("no-such-program")), {}}).run(QStringLiteral("/m.bin"));
        QVERIFY(!r.started);
        QVERIFY(!r.passed());
        QVERIFY2(r.detail.contains(QStringLiteral("could not start")), qPrintable(r.detail));
        // An empty command never starts either.
        QVERIFY(!ModelProbe(ModelProbe::Command{}).run(QStringLiteral("/m.bin")).started);
    }

    void realProbeRefusesADamagedModel()
    {
        if (!QFileInfo(cliPath).isExecutable())
            QSKIP("wendra-cli not built");
        const QString bad = m_dir.filePath(QStringLiteral("bad.bin"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A few bytes, far too short to be a model.
        f.write("lmgg and then nothing much");
        f.close();
        const ModelProbe::Result r = ModelProbe({cliPath, {QStringLiteral("probe-model")}}).run(bad);
        QCOMPARE(r.verdict, Verdict::failed);
        // The CLI exits with 1 when it refuses a model.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.detail.contains(QStringLiteral("damaged or not a Whisper model")), qPrintable(r.detail));
    }

    // Both executables answer the hidden argument before they touch a
    // display or the user's settings: the service runs itself as the child.
    void bothExecutablesProbeThroughTheHiddenArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("wendra-cli") << cliPath;
        QTest::newRow("wendra") << appPath;
    }

    void bothExecutablesProbeThroughTheHiddenArgument()
    {
        QFETCH(QString, program);
        if (!QFileInfo(program).isExecutable())
            QSKIP("not built");
        // Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM there is no display, so a normal
        // exit shows the hidden argument was handled before any GUI started.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess p;
        p.setProcessEnvironment(env);
        // A missing model comes first: the program must exit with 1 and report "no such file" on
        // stderr.
        p.start(program, {QString::fromLatin1(ModelProbe::hiddenArgument), m_dir.filePath(QStringLiteral("missing.bin"))});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("missing.bin: no such file")));

        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh (or set WENDRA_TEST_MODEL)");
        // The same QProcess is reused for a real load of the tiny model with one thread and
        // encoder timing requested.
        p.start(program, {QString::fromLatin1(ModelProbe::hiddenArgument), model, QStringLiteral("--threads"), QStringLiteral("1"),
                          QStringLiteral("--time-encoder")});
        QVERIFY(p.waitForFinished(180000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(output.contains(QStringLiteral("loads and transcribes")), qPrintable(output));
        // The reported encoder time must parse as a positive number of milliseconds.
        const QRegularExpressionMatch timing = QRegularExpression(QStringLiteral("encoder: ([0-9.]+) ms")).match(output);
        QVERIFY2(timing.hasMatch() && timing.captured(1).toDouble() > 0.0, qPrintable(output));
    }
};

// Runs every slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestModelProbe)
#include "tst_ModelProbe.moc"
