// `wendra-cli --version`: the version, then the speech engine and the CPU code
// it runs, held against what the kernel says this processor has.
#include "CpuFlags.h"
#include "support/TestEnv.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {
const QString kCli = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runCli(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WENDRA_CPU_VARIANT"));  // the build's own choice
    p.setProcessEnvironment(env);
    p.start(kCli, args);
    if (!p.waitForFinished(testenv::scaled(120000))) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The version whisper.cpp's own build declares, read from its sources.
QString pinnedWhisperVersion()
{
    QFile f(QStringLiteral(WENDRA_BINARY_DIR "/_deps/whisper.cpp/CMakeLists.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression re(QStringLiteral(R"(project\("whisper\.cpp" VERSION ([0-9.]+)\))"));
    return re.match(QString::fromUtf8(f.readAll())).captured(1);
}
}  // namespace

class TestVersionCommand : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli)); }

    void namesVersionEngineAndTheCpuCodeOfThisMachine()
    {
        const Run r = runCli({QStringLiteral("--version")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);  // two lines, each ended
        QCOMPARE(lines[0], QStringLiteral("wendra-cli " WENDRA_VERSION));

        const cpuflags::CpuLine cpu = cpuflags::parseCpuLine(lines[1]);
        QVERIFY2(cpu.parsed, qPrintable(lines[1]));
        QCOMPARE(cpu.engineVersion, pinnedWhisperVersion());

        const QSet<QString> flags = cpuflags::processorFlags();
        if (!flags.contains(QStringLiteral("sse2")))
            QSKIP("no x86 flags in /proc/cpuinfo");
        // Code for an extension this processor lacks would die with an illegal instruction.
        QVERIFY2(cpuflags::notOnThisProcessor(cpu.features, flags).isEmpty(),
                 qPrintable(lines[1] + QStringLiteral("\nnot on this processor: ") +
                            cpuflags::notOnThisProcessor(cpu.features, flags).join(QLatin1Char(' '))));
        if (flags.contains(QStringLiteral("avx2")))
            QVERIFY2(cpu.features.contains(QStringLiteral("AVX2")), qPrintable(lines[1]));

        if (WENDRA_CPU_VARIANTS_BUILD) {
            QCOMPARE(cpu.kind, QStringLiteral("variant"));  // tst_CpuVariants checks which one
            return;
        }
        // Built for this machine: every extension ggml knows and the processor
        // has is compiled in (an -march=native lost on the way shows up here).
        QCOMPARE(cpu.kind, QStringLiteral("native"));
        QStringList missing;
        for (auto it = cpuflags::kernelFlagOf().begin(); it != cpuflags::kernelFlagOf().end(); ++it)
            if (flags.contains(it.value()) && !cpu.features.contains(it.key()))
                missing << it.key();
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(lines[1] + QStringLiteral("\nnot compiled in: ") + missing.join(QLatin1Char(' '))));
    }

    // With --verbose a transcription says once, on its console, the same CPU
    // path --version names; without it the console stays quiet.
    void transcribeAnnouncesTheSameCpuPathOnlyWhenVerbose()
    {
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh");
        const Run version = runCli({QStringLiteral("--version")});
        const QString described = version.out.section(QLatin1Char('\n'), 1, 1).section(QStringLiteral(", CPU: "), 1);
        QVERIFY2(!described.isEmpty(), qPrintable(version.out));

        const QStringList transcribe{QStringLiteral("transcribe"), testenv::jfkWavPath(), QStringLiteral("--model"), model,
                                     QStringLiteral("--threads"), QStringLiteral("2")};
        const Run r = runCli(QStringList{QStringLiteral("--verbose")} + transcribe);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.toLower().contains(QStringLiteral("ask not what your country can do for you")), qPrintable(r.out + r.err));
        const QStringList announced = r.err.split(QLatin1Char('\n')).filter(QStringLiteral("CPU backend"));
        QCOMPARE(announced, QStringList{QStringLiteral("[WhisperKitService] CPU backend: ") + described});

        // After the command too; and without it nothing but the text.
        const Run after = runCli(transcribe + QStringList{QStringLiteral("--verbose")});
        QCOMPARE(after.exitCode, 0);
        QCOMPARE(after.err.split(QLatin1Char('\n')).filter(QStringLiteral("CPU backend")).size(), 1);
        const Run quiet = runCli(transcribe);
        QCOMPARE(quiet.exitCode, 0);
        QCOMPARE(quiet.out, r.out);
        QVERIFY2(!quiet.err.contains(QStringLiteral("CPU backend")), qPrintable(quiet.err));
    }
};

QTEST_GUILESS_MAIN(TestVersionCommand)
#include "tst_VersionCommand.moc"
