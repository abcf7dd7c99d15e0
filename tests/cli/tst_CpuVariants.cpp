// A WENDRA_CPU_VARIANTS build: ggml's CPU code as one module per
// instruction-set level. The best module that runs here is chosen, a forced
// lower one still transcribes, one this processor cannot run is refused
// cleanly, and an installed copy finds its modules in its private folder.
#include "CpuFlags.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {
const QString kCli = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");
// whisper.cpp's build puts its shared libraries and the CPU modules here.
const QString kModules = QStringLiteral(WENDRA_BINARY_DIR "/bin");
const QString kPhrase = QStringLiteral("ask not what your country can do for you");

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// `variant` empty: the build's own choice.
Run runCli(const QString& program, const QStringList& args, const QString& variant = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WENDRA_CPU_VARIANT"));
    if (!variant.isEmpty())
        env.insert(QStringLiteral("WENDRA_CPU_VARIANT"), variant);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

cpuflags::CpuLine cpuLineOf(const Run& r)
{
    return cpuflags::parseCpuLine(r.out.section(QLatin1Char('\n'), 1, 1));
}

QStringList builtVariants(const QString& folder)
{
    QStringList names;
    for (const QString& f : QDir(folder).entryList({QStringLiteral("libggml-cpu-*.so")}, QDir::Files, QDir::Name))
        names << f.mid(12, f.size() - 12 - 3);
    return names;
}
}  // namespace

class TestCpuVariants : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    QSet<QString> m_flags;
    QStringList m_built;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        m_built = builtVariants(kModules);
        QVERIFY2(!m_built.isEmpty(), qPrintable(kModules));
        m_flags = cpuflags::processorFlags();
        if (!m_flags.contains(QStringLiteral("sse2")))
            QSKIP("no x86 flags in /proc/cpuinfo");
    }

    // Each module forced in turn either runs (and then names only extensions
    // this processor has) or is refused with a clear error, never a crash.
    // Left to itself the loader takes one that runs, and no other module
    // that runs offers a strict superset of its extensions.
    void choosesTheBestVariantThatRunsHere()
    {
        QHash<QString, QSet<QString>> runs;
        for (const QString& v : std::as_const(m_built)) {
            const Run r = runCli(kCli, {QStringLiteral("--version")}, v);
            if (r.exitCode == 0) {
                const cpuflags::CpuLine cpu = cpuLineOf(r);
                QVERIFY2(cpu.parsed && cpu.variant == v, qPrintable(v + QStringLiteral(": ") + r.out));
                QCOMPARE(cpu.rest, QStringLiteral("; forced by WENDRA_CPU_VARIANT"));
                QVERIFY2(cpuflags::notOnThisProcessor(cpu.features, m_flags).isEmpty(), qPrintable(r.out));
                runs.insert(v, cpu.features);
            } else {
                QVERIFY2(r.exitCode == 1, qPrintable(v + QStringLiteral(" ended abnormally: ") + r.err));
                QVERIFY2(r.out.contains(QStringLiteral("CPU: unavailable, missing the instructions CPU variant %1 needs").arg(v)),
                         qPrintable(r.out + r.err));
            }
        }
        QVERIFY2(!runs.isEmpty(), "no module runs on this processor");

        const Run r = runCli(kCli, {QStringLiteral("--version")});
        QCOMPARE(r.exitCode, 0);
        const cpuflags::CpuLine chosen = cpuLineOf(r);
        QVERIFY2(chosen.parsed && runs.contains(chosen.variant), qPrintable(r.out));
        QCOMPARE(chosen.features, runs.value(chosen.variant));
        QCOMPARE(chosen.rest, QString());
        for (auto it = runs.cbegin(); it != runs.cend(); ++it)
            QVERIFY2(!(it.value().contains(chosen.features) && it.value() != chosen.features),
                     qPrintable(QStringLiteral("chose %1, but %2 also runs and offers more").arg(chosen.variant, it.key())));
    }

    // The lowest level (plain x86-64) does the whole job: right words, and
    // the console says which code ran.
    void forcedBaselineTranscribes()
    {
        if (!m_built.contains(QStringLiteral("x64")))
            QSKIP("this build has no x64 variant (WENDRA_CPU_VARIANT_LIST)");
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh");

        const Run version = runCli(kCli, {QStringLiteral("--version")}, QStringLiteral("x64"));
        QCOMPARE(version.exitCode, 0);
        const cpuflags::CpuLine cpu = cpuLineOf(version);
        QCOMPARE(cpu.variant, QStringLiteral("x64"));
        QCOMPARE(cpu.features, QSet<QString>());

        const Run r = runCli(kCli, {QStringLiteral("transcribe"), testenv::jfkWavPath(), QStringLiteral("--model"), model,
                                    QStringLiteral("--threads"), QStringLiteral("2")},
                             QStringLiteral("x64"));
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.toLower().contains(kPhrase), qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(QStringLiteral("[WhisperKitService] CPU backend: variant x64 (base instruction set); forced by WENDRA_CPU_VARIANT\n")),
                 qPrintable(r.err));
    }

    // A name the build does not have stops the engine before it touches the
    // model, and says what there is.
    void unknownForcedVariantIsRefused()
    {
        const Run r = runCli(kCli, {QStringLiteral("transcribe"), testenv::jfkWavPath(), QStringLiteral("--model"),
                                    testenv::jfkWavPath()},
                             QStringLiteral("pentium4"));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(QStringLiteral("CPU variant pentium4 (asked for by WENDRA_CPU_VARIANT; this build has %1)")
                                    .arg(m_built.join(QStringLiteral(", ")))),
                 qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("damaged")), qPrintable(r.err));  // the model file was never read
    }

    // `cmake --install` puts the libraries and modules in <libdir>/wendra and
    // the installed program finds them there through its RPATH.
    void installedCopyFindsItsModules()
    {
        QTemporaryDir prefix;
        QProcess install;
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(WENDRA_BINARY_DIR),
                                                QStringLiteral("--prefix"), prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

        const QString libdir = prefix.filePath(QStringLiteral(WENDRA_PRIVATE_LIBDIR));
        QCOMPARE(builtVariants(libdir), m_built);
        QVERIFY2(QFileInfo::exists(libdir + QStringLiteral("/libggml-base.so.0")), qPrintable(libdir));

        const QString installed = prefix.filePath(QStringLiteral("bin/wendra-cli"));
        const Run r = runCli(installed, {QStringLiteral("--version")});
        QCOMPARE(r.exitCode, 0);
        const cpuflags::CpuLine cpu = cpuLineOf(r);
        QVERIFY2(cpu.parsed && m_built.contains(cpu.variant), qPrintable(r.out + r.err));

        // Without the modules in its folder it says so instead of using the build tree's.
        for (const QString& v : std::as_const(m_built))
            QVERIFY(QFile::remove(libdir + QStringLiteral("/libggml-cpu-") + v + QStringLiteral(".so")));
        const Run bare = runCli(installed, {QStringLiteral("--version")});
        QCOMPARE(bare.exitCode, 1);
        QVERIFY2(bare.out.contains(QStringLiteral("CPU: unavailable, missing the speech engine's CPU modules (none in %1)")
                                       .arg(QDir(libdir).canonicalPath())),
                 qPrintable(bare.out));
    }
};

QTEST_GUILESS_MAIN(TestCpuVariants)
#include "tst_CpuVariants.moc"
