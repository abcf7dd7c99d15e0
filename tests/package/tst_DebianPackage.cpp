// The Debian package that scripts/package.sh --test builds (CPU variants
// x64, haswell and this processor's own): its name, control fields and
// contents, and its programs run from a scratch root it was unpacked into
// (dpkg -x), as they would from /usr after apt installs it.
#include "PackageRun.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

using pkgtest::run;
using pkgtest::Run;

namespace {
const QString kPackageDir = QStringLiteral(WENDRA_PACKAGE_TEST_DIR);

QProcessEnvironment cleanEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("WENDRA_CPU_VARIANT"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    return env;
}

// "... CPU: variant haswell (SSE42 AVX ...)" -> "haswell"
QString chosenVariant(const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("CPU: variant ([a-z0-9_]+)")).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}
}  // namespace

class TestDebianPackage : public QObject {
    Q_OBJECT
    QString m_deb;
    QString m_multiarch;
    QStringList m_files;  // "/usr/bin/wendra", ... (directories left out)
    QTemporaryDir m_root;
    QTemporaryDir m_home;

    QString privateLibDir() const { return QStringLiteral("/usr/lib/") + m_multiarch + QStringLiteral("/wendra/"); }

private slots:
    void initTestCase()
    {
        const QStringList debs = QDir(kPackageDir).entryList({QStringLiteral("wendra_*.deb")}, QDir::Files);
        QVERIFY2(debs.size() == 1, qPrintable(QStringLiteral("expected one package in ") + kPackageDir +
                                              QStringLiteral(" (scripts/package.sh --test), found: ") +
                                              debs.join(QStringLiteral(", "))));
        m_deb = kPackageDir + QLatin1Char('/') + debs.first();

        const Run arch = run(QStringLiteral("dpkg-architecture"), {QStringLiteral("-qDEB_HOST_MULTIARCH")});
        QVERIFY2(arch.exitCode == 0, qPrintable(arch.all()));
        m_multiarch = arch.out.trimmed();

        const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
        QVERIFY2(list.exitCode == 0, qPrintable(list.all()));
        for (const QString& line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // "-rwxr-xr-x root/root 123 2026-12-13 06:00 ./usr/bin/wendra"
            if (line.startsWith(QLatin1Char('d')))
                continue;
            QString path = line.section(QLatin1Char(' '), -1);
            if (line.startsWith(QLatin1Char('l')))  // symlink: "path -> target"
                path = line.section(QStringLiteral(" -> "), 0, 0).section(QLatin1Char(' '), -1);
            m_files << path.mid(1);
        }

        const Run unpack = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root.path()});
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.all()));
    }

    void nameAndControlFields()
    {
        const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        QCOMPARE(QFileInfo(m_deb).fileName(),
                 QStringLiteral("wendra_" WENDRA_VERSION "_") + arch.out.trimmed() + QStringLiteral(".deb"));
        const Run f = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb, QStringLiteral("Package"),
                                                       QStringLiteral("Version"), QStringLiteral("Depends")});
        QVERIFY2(f.exitCode == 0, qPrintable(f.all()));
        QVERIFY2(f.out.contains(QStringLiteral("Package: wendra\n")), qPrintable(f.out));
        QVERIFY2(f.out.contains(QStringLiteral("Version: " WENDRA_VERSION "\n")), qPrintable(f.out));
        // Computed from the binaries (shlibdeps: Qt, libpulse, ...), plus Qt's
        // platform plugin, which nothing links.
        for (const char* dep : {"libc6", "libqt6widgets6", "libqt6multimedia6", "libpulse0", "libsamplerate0",
                                "qt6-qpa-plugins", "libqt6svg6"})
            QVERIFY2(f.out.contains(QLatin1String(dep)), qPrintable(QStringLiteral("no %1 in\n%2").arg(dep, f.out)));
        // The speech engine's libraries travel inside the package.
        QVERIFY2(!f.out.contains(QStringLiteral("ggml")) && !f.out.contains(QStringLiteral("whisper")), qPrintable(f.out));
    }

    void containsTheInstalledFiles()
    {
        const QString lib = privateLibDir();
        QStringList expected{
            QStringLiteral("/usr/bin/wendra"),
            QStringLiteral("/usr/bin/wendra-cli"),
            lib + QStringLiteral("libggml-cpu-x64.so"),
            lib + QStringLiteral("libggml-cpu-haswell.so"),
            QStringLiteral("/usr/share/applications/wendra.desktop"),
            QStringLiteral("/usr/share/icons/hicolor/scalable/apps/wendra.svg"),
            QStringLiteral("/usr/share/metainfo/app.wendra.Wendra.metainfo.xml"),
            QStringLiteral("/usr/share/man/man1/wendra.1.gz"),
            QStringLiteral("/usr/share/man/man1/wendra-cli.1.gz"),
            QStringLiteral("/usr/share/bash-completion/completions/wendra-cli"),
            QStringLiteral("/usr/share/zsh/vendor-completions/_wendra-cli"),
            QStringLiteral("/usr/share/fish/vendor_completions.d/wendra-cli.fish"),
        };
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            expected << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/wendra.png").arg(size);
        for (const QString& file : std::as_const(expected))
            QVERIFY2(m_files.contains(file), qPrintable(file + QStringLiteral(" missing from\n") + m_files.join(QLatin1Char('\n'))));
        for (const char* libName : {"libwhisper.so.", "libggml.so.", "libggml-base.so."}) {
            const QString prefix = lib + QLatin1String(libName);
            QVERIFY2(std::any_of(m_files.begin(), m_files.end(), [&](const QString& f) { return f.startsWith(prefix); }),
                     qPrintable(prefix + QStringLiteral("* missing")));
        }
        // Only what runs: no headers, static libraries, CMake or pkg-config
        // files of the bundled engine, nothing outside /usr.
        for (const QString& f : std::as_const(m_files)) {
            QVERIFY2(f.startsWith(QStringLiteral("/usr/")), qPrintable(f));
            QVERIFY2(!f.startsWith(QStringLiteral("/usr/include/")) && !f.endsWith(QStringLiteral(".a")) &&
                         !f.endsWith(QStringLiteral(".cmake")) && !f.endsWith(QStringLiteral(".pc")),
                     qPrintable(f));
            if (f.contains(QStringLiteral("/lib/")))
                QVERIFY2(f.startsWith(lib), qPrintable(f + QStringLiteral(": a library outside ") + lib));
        }
    }

    // Both programs answer --version from the scratch root with the packaged
    // CPU modules (no display needed); the variant they pick is one of those.
    void unpackedProgramsPrintTheVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("wendra-cli") << QStringLiteral("wendra-cli");
        QTest::newRow("wendra") << QStringLiteral("wendra");
    }
    void unpackedProgramsPrintTheVersion()
    {
        QFETCH(QString, program);
        const Run r = run(m_root.filePath(QStringLiteral("usr/bin/") + program), {QStringLiteral("--version")}, {},
                          cleanEnv(m_home.path()));
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(r.out.section(QLatin1Char('\n'), 0, 0), program + QStringLiteral(" " WENDRA_VERSION));
        const QString variant = chosenVariant(r.out);
        QVERIFY2(!variant.isEmpty(), qPrintable(r.out));
        QVERIFY2(m_files.contains(privateLibDir() + QStringLiteral("libggml-cpu-") + variant + QStringLiteral(".so")),
                 qPrintable(r.out));
    }

    void unpackedCleanFiltersText()
    {
        const Run r = run(m_root.filePath(QStringLiteral("usr/bin/wendra-cli")), {QStringLiteral("clean")},
                          QByteArray("thankyou.Next  i 'm here"), cleanEnv(m_home.path()));
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(r.out, QStringLiteral("thank you. Next i'm here\n"));
    }

    // A lower CPU variant forced by name loads from the package's private
    // folder and transcribes real speech. One thread: ggml's threads spin
    // while they wait, which crawls when the test run keeps the cores busy.
    void unpackedTranscribeWithBaselineVariant()
    {
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("no test model (scripts/fetch-model.sh; scripts/test.sh sets WENDRA_TEST_MODEL)");
        QProcessEnvironment env = cleanEnv(m_home.path());
        env.insert(QStringLiteral("WENDRA_CPU_VARIANT"), QStringLiteral("x64"));
        const Run r = run(m_root.filePath(QStringLiteral("usr/bin/wendra-cli")),
                          {QStringLiteral("--verbose"), QStringLiteral("transcribe"), testenv::jfkWavPath(),
                           QStringLiteral("--model"), model, QStringLiteral("--threads"), QStringLiteral("1")},
                          {}, env, 600000);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(chosenVariant(r.all().replace(QStringLiteral("CPU backend: "), QStringLiteral("CPU: "))),
                 QStringLiteral("x64"));
        QVERIFY2(r.out.toLower().contains(QStringLiteral("ask not what your country can do for you")), qPrintable(r.all()));
    }
};

QTEST_GUILESS_MAIN(TestDebianPackage)
#include "tst_DebianPackage.moc"
