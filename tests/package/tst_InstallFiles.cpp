// What `cmake --install` and the package put on a desktop, checked with the
// tools distributions check them with: the desktop entries validate, the
// AppStream metadata validates and carries the build's version, the manual
// pages render without warnings and name every command, and each shell's
// completion offers wendra-cli's real commands.
#include "PackageRun.h"
#include "ui/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using pkgtest::run;
using pkgtest::Run;

namespace {
// The source tree supplies files shipped as written (desktop entry, completion scripts); the build
// tree supplies generated ones (metainfo, manual pages) and the wendra-cli binary whose commands
// everything is checked against.
const QString kSource = QStringLiteral(WENDRA_SOURCE_DIR);
const QString kBuild = QStringLiteral(WENDRA_BINARY_DIR);
const QString kCli = kBuild + QStringLiteral("/src/cli/wendra-cli");

// Splits on any run of whitespace and drops empty pieces, so lookups match whole tokens only:
// "clean" is not found in "cleanup", and punctuation stays attached, so "clean," would not count
// either.
QSet<QString> wordsOf(const QString& text)
{
    const QStringList list = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}
}  // namespace

// m_commands is filled once in initTestCase and read by the manual page, bash, fish and zsh
// checks, so all of them are held to the same command list.
class TestInstallFiles : public QObject {
    Q_OBJECT
    QStringList m_commands;

private slots:
    void initTestCase()
    {
        // Two known commands are required because every per-command loop below would pass
        // vacuously on an empty or misread list.
        m_commands = pkgtest::cliCommands(kCli);
        QVERIFY2(m_commands.contains(QStringLiteral("transcribe")) && m_commands.contains(QStringLiteral("clean")),
                 qPrintable(m_commands.join(QLatin1Char(' '))));
    }

    // The menu entry, and the autostart entry the settings write, for an
    // installed binary and for one whose path needs quoting.
    void desktopEntriesValidate_data()
    {
        // Rows carry the entry text rather than a path, so the autostart text the settings
        // generate can be validated without being written to a real autostart folder.
        QTest::addColumn<QString>("text");
        QFile menu(kSource + QStringLiteral("/data/wendra.desktop"));
        QVERIFY(menu.open(QIODevice::ReadOnly));
        QTest::newRow("menu entry") << QString::fromUtf8(menu.readAll());
        QTest::newRow("autostart, installed") << AutostartEntry::entryText(QStringLiteral("/usr/bin/wendra"));
        // A space and a dollar sign in the executable path exercise the entry's quoting under the
        // validator.
        QTest::newRow("autostart, path with space and $")
            << AutostartEntry::entryText(QStringLiteral("/opt/My Apps/$w/wendra"));
    }
    void desktopEntriesValidate()
    {
        QFETCH(QString, text);
        QVERIFY(pkgtest::haveTool(QStringLiteral("desktop-file-validate")));
        // The validator reads a file, so the text is written under a .desktop name in a throwaway
        // folder that is removed when the row ends.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("wendra.desktop"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        // Closing flushes the bytes before the validator process opens the file.
        f.close();
        const Run r = run(QStringLiteral("desktop-file-validate"), {path});
        // Output of any kind fails the row, so warnings count as failures even when the exit code
        // is 0; the message appends the entry text that was checked.
        QVERIFY2(r.finished && r.exitCode == 0 && r.all().trimmed().isEmpty(), qPrintable(r.all() + text));
    }

    void metainfoValidatesWithThisVersion()
    {
        QVERIFY(pkgtest::haveTool(QStringLiteral("appstreamcli")));
        // The build-tree copy is the one checked, since only it is expected to carry the
        // configured version.
        const QString path = kBuild + QStringLiteral("/data/app.wendra.Wendra.metainfo.xml");
        // --no-net keeps validation offline, so the result never depends on the network;
        // --no-color keeps the failure message plain.
        const Run r = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                          QStringLiteral("--no-color"), path});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(f.readAll());
        // WENDRA_VERSION is spliced into the literal by string-literal concatenation, so the
        // release tag must name exactly this build's version.
        QVERIFY2(xml.contains(QStringLiteral("<release version=\"" WENDRA_VERSION "\"")), qPrintable(xml));
        // The launchable must name wendra.desktop, the same file as the "menu entry" row above.
        QVERIFY(xml.contains(QStringLiteral("<launchable type=\"desktop-id\">wendra.desktop</launchable>")));
    }

    void manualPagesRender_data()
    {
        QTest::addColumn<QString>("page");
        // Only the wendra-cli page is expected to name every command.
        QTest::addColumn<bool>("namesCommands");
        QTest::newRow("wendra(1)") << QStringLiteral("wendra.1.gz") << false;
        QTest::newRow("wendra-cli(1)") << QStringLiteral("wendra-cli.1.gz") << true;
    }
    void manualPagesRender()
    {
        QFETCH(QString, page);
        QFETCH(bool, namesCommands);
        const QString path = kBuild + QStringLiteral("/docs/man/") + page;
        // The message points at scdoc because a missing page usually means the pages were not
        // generated.
        QVERIFY2(QFileInfo::exists(path), qPrintable(path + QStringLiteral(" (is scdoc installed?)")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width makes the rendering independent of the terminal the test runs in.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
        // --warnings makes man pass groff's warnings to stderr; -l reads the given file instead of
        // looking a name up in the installed manual path.
        const Run r = run(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"), path}, {}, env);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));  // groff warnings: broken markup
        QVERIFY2(r.out.contains(QStringLiteral("NAME")) && r.out.contains(QStringLiteral("SYNOPSIS")), qPrintable(r.out));
        // Both pages must document --version.
        QVERIFY2(r.out.contains(QStringLiteral("--version")), qPrintable(r.out));
        if (namesCommands) {
            // Whole-word matching means a command that appears only inside a longer word does not
            // count as described.
            const QSet<QString> words = wordsOf(r.out);
            for (const QString& c : std::as_const(m_commands))
                QVERIFY2(words.contains(c), qPrintable(QStringLiteral("wendra-cli(1) does not describe ") + c));
        }
    }

    // wendra(1) tells what the app does: it runs on Wayland as the README
    // documents, and finishing the onboarding writes the login entry.
    void appManualPageAgreesWithTheApp()
    {
        const QString path = kBuild + QStringLiteral("/docs/man/wendra.1.gz");
        QVERIFY2(QFileInfo::exists(path), qPrintable(path + QStringLiteral(" (is scdoc installed?)")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("1000"));  // one line per paragraph
        const Run r = run(QStringLiteral("man"), {QStringLiteral("-l"), path}, {}, env);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        // simplified() collapses all whitespace runs to single spaces, so a phrase still matches
        // when justification widens its spaces.
        const QString text = r.out.simplified();
        QVERIFY2(!text.contains(QStringLiteral("not supported")), qPrintable(text));
        // Each phrase must appear verbatim; a rewording in the page fails here and names the
        // missing phrase.
        for (const char* says : {"X11 or Wayland desktop session", "GlobalShortcuts portal", "wendra-cli ptt press",
                                 "WENDRA_FORCE_X11", "Finishing the first-run onboarding registers Wendra to start at login",
                                 "Written when the onboarding is finished", "correct with your custom dictionary"})
            QVERIFY2(text.contains(QLatin1String(says)), says);
    }

    // bash: what <TAB> offers, as bash-completion would ask the function.
    void bashCompletes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");  // empty: the commands of --help
        // An empty list stands for the full top-level answer, which is built from m_commands at
        // run time.
        QTest::newRow("commands") << QStringLiteral("wendra-cli ") << QStringList();
        QTest::newRow("prefix") << QStringLiteral("wendra-cli tr")
                                << QStringList{QStringLiteral("transcribe"), QStringLiteral("try-language-model")};
        QTest::newRow("transcribe options")
            << QStringLiteral("wendra-cli transcribe a.wav --")
            << QStringList{QStringLiteral("--download"), QStringLiteral("--language"), QStringLiteral("--model"),
                           QStringLiteral("--size"), QStringLiteral("--threads"), QStringLiteral("--verbose")};
        QTest::newRow("size values") << QStringLiteral("wendra-cli transcribe a.wav --size ")
                                     << QStringList{QStringLiteral("medium"), QStringLiteral("small")};
        // Quantization types are offered only at the third argument, after the input and output
        // files.
        QTest::newRow("quantize type after two files")
            << QStringLiteral("wendra-cli quantize in.bin out.bin ")
            << QStringList{QStringLiteral("q5_1"), QStringLiteral("q8_0")};
        QTest::newRow("export keys") << QStringLiteral("wendra-cli export com.wendra.d")
                                     << QStringList{QStringLiteral("com.wendra.dictionary")};
    }
    void bashCompletes()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        // For example, with commands clean and transcribe this becomes clean, transcribe, --help,
        // --verbose, --version before sorting.
        if (expected.isEmpty())
            expected = m_commands + QStringList{QStringLiteral("--help"), QStringLiteral("--verbose"), QStringLiteral("--version")};
        // QCOMPARE on lists is order-sensitive, so both sides are sorted; the script sorts its
        // output as well.
        expected.sort();
        // COMP_WORDS as bash splits the line; an empty last word when it ends in a space.
        const QString script = QStringLiteral(
            "source \"$1\"\n"
            "read -ra COMP_WORDS <<< \"$2\"\n"
            "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "COMP_LINE=$2; COMP_POINT=${#2}\n"
            "cd \"$3\"\n"  // an empty folder: no file names in the answer
            "_wendra_cli wendra-cli \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n");
        QTemporaryDir empty;
        // With bash -c the word after the script becomes $0, so the completion file, the line and
        // the empty folder arrive as $1, $2 and $3.
        const Run r = run(QStringLiteral("bash"),
                          {QStringLiteral("-c"), script, QStringLiteral("bash"),
                           kSource + QStringLiteral("/completions/wendra-cli.bash"), line, empty.path()});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    }

    // fish answers `complete -C` for a command line without a terminal.
    void fishCompletes()
    {
        // A missing fish skips this test, whereas a missing desktop-file-validate or appstreamcli
        // fails theirs.
        if (!pkgtest::haveTool(QStringLiteral("fish")))
            QSKIP("fish is not installed (scripts/setup.sh installs it)");
        // "==" on its own line separates the answers of the two complete calls; $argv[1] is the
        // completion file and $argv[2] the empty folder.
        const QString script = QStringLiteral(
            "source $argv[1]; cd $argv[2]; complete -C 'wendra-cli '; echo ==; "
            "complete -C 'wendra-cli import-model x --quantize '");
        QTemporaryDir empty;
        // --no-config keeps the user's own fish configuration out of the answer.
        const Run r = run(QStringLiteral("fish"), {QStringLiteral("--no-config"), QStringLiteral("-c"), script,
                                                   kSource + QStringLiteral("/completions/wendra-cli.fish"), empty.path()});
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        const QStringList parts = r.out.split(QStringLiteral("==\n"));
        QCOMPARE(parts.size(), 2);
        QStringList offered;
        for (const QString& l : parts[0].split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            offered << l.section(QLatin1Char('\t'), 0, 0);
        offered.sort();
        QStringList commands = m_commands;
        commands.sort();
        // The bare command line must offer exactly the commands, with no options mixed in.
        QCOMPARE(offered, commands);
        QStringList types;
        for (const QString& l : parts[1].split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            types << l.section(QLatin1Char('\t'), 0, 0);
        types.sort();
        QCOMPARE(types, (QStringList{QStringLiteral("q5_1"), QStringLiteral("q8_0")}));
    }

    // zsh's completion system needs an interactive shell to ask; here the
    // file must at least parse and describe every command.
    void zshCompletionNamesEveryCommand()
    {
        const QString path = kSource + QStringLiteral("/completions/_wendra-cli");
        // The parse check runs only where zsh is installed; the text checks below run regardless.
        if (pkgtest::haveTool(QStringLiteral("zsh"))) {
            // zsh -n reads the script without executing it, so only syntax errors produce a
            // nonzero exit.
            const Run r = run(QStringLiteral("zsh"), {QStringLiteral("-n"), path});
            QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.all()));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The first line must be the #compdef tag that binds this function to wendra-cli.
        QVERIFY(text.startsWith(QStringLiteral("#compdef wendra-cli\n")));
        // Each command must appear in the quoted 'name:description' form of a described entry, not
        // merely somewhere in the text.
        for (const QString& c : std::as_const(m_commands))
            QVERIFY2(text.contains(QStringLiteral("'") + c + QStringLiteral(":")),
                     qPrintable(QStringLiteral("_wendra-cli does not offer ") + c));
    }
};

// No GUI application object is created; these checks only run processes and read files.
QTEST_GUILESS_MAIN(TestInstallFiles)
#include "tst_InstallFiles.moc"
