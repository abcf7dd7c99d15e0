// What wendra-cli refuses, run as a user or a script would: text commands
// refuse bytes that are not UTF-8 alike, and a WAV file that holds less
// audio than its header promises is an error, not an empty transcript.
#include "support/CliProcess.h"
#include "support/TestEnv.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Every CLI run in this class uses this build-tree binary.
const QString kCli = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");
// The tray application is used only by appRefusesUnknownArguments. initTestCase does not check it,
// so only that test needs it built.
const QString kApp = QStringLiteral(WENDRA_BINARY_DIR "/src/app/main/wendra");

using cliprocess::Run;

// Every test here passes m_home's path as the home. The model-folder checks below therefore look
// inside that temporary folder.
Run runCli(const QStringList& args, const QByteArray& input, const QString& home)
{
    return cliprocess::run(kCli, args, input, home);
}

// 16 kHz mono 16-bit: `seconds` of a 440 Hz tone at `amplitude` (0: silence).
QByteArray toneWav(int seconds = 1, int amplitude = 8000)
{
    QByteArray data;
    // 16000 samples per second. With the defaults that is 16000 samples of 2 bytes, 32000 bytes of
    // audio, the figure the cut-off test expects the header to promise.
    for (int i = 0; i < 16000 * seconds; ++i) {
        // With amplitude 0 every sample rounds to 0, which gives the silent recording used by
        // silenceSaysNoSpeechWasHeard.
        const qint16 s = qint16(std::lround(amplitude * std::sin(2 * M_PI * 440 * i / 16000)));
        data.append(reinterpret_cast<const char*>(&s), 2);
    }
    QByteArray out;
    auto u32 = [&](quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts everything after its own 8-byte header: 4 bytes of "WAVE", a 24-byte
    // fmt chunk and the 8-byte data chunk header make the 36.
    out += "RIFF"; u32(36 + quint32(data.size())); out += "WAVE";
    // The PCM fmt chunk holds: chunk size 16, format 1, 1 channel, 16000 Hz, byte rate 32000
    // (16000 × 1 channel × 2 bytes), block align 2 and 16 bits per sample.
    out += "fmt "; u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    // The header ends after this chunk header, at byte 44. The cut-off rows use that offset as the
    // point where audio begins.
    out += "data"; u32(quint32(data.size())); out += data;
    return out;
}
}  // namespace

class TestCommandInputs : public QObject {
    Q_OBJECT
private:
    // One temporary folder serves the whole class as the CLI's home and as the place where the
    // test WAV files are written. It is removed with the object.
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        QVERIFY(m_home.isValid());
    }

    void correctRefusesInvalidUtf8LikeClean_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The two adjacent literals keep "cd" out of the \x80 escape, which would otherwise
        // swallow those hex digits.
        QTest::newRow("stray continuation byte") << QByteArray("ab\x80" "cd");
        QTest::newRow("truncated sequence at the end") << QByteArray("caf\xC3");
        QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("Latin-1 text") << QByteArray("caf\xE9");
    }
    void correctRefusesInvalidUtf8LikeClean()
    {
        QFETCH(QByteArray, input);
        // Both commands read the same bytes in the same home, so any difference between their
        // results comes from the command alone.
        const Run correct = runCli({QStringLiteral("correct")}, input, m_home.path());
        const Run clean = runCli({QStringLiteral("clean")}, input, m_home.path());
        QCOMPARE(correct.exitCode, 1);
        QCOMPARE(correct.out, QByteArray());
        QCOMPARE(correct.err, QByteArray("wendra-cli: standard input is not valid UTF-8 text\n"));
        // clean must fail in exactly the same way as correct, byte for byte, on all three outputs.
        QCOMPARE(clean.exitCode, correct.exitCode);
        QCOMPARE(clean.out, correct.out);
        QCOMPARE(clean.err, correct.err);
    }

    void correctStillPassesValidText()
    {
        // Valid multi-byte UTF-8 must get through the same check that refuses the rows above.
        const Run r = runCli({QStringLiteral("correct"), QStringLiteral("--language=auto")},
                             QByteArray("caf\xC3\xA9 \xE2\x80\x99ok"), m_home.path());
        QCOMPARE(r.exitCode, 0);
        // Unlike clean, correct's output is expected back exactly as given, with no newline added.
        QCOMPARE(r.out, QByteArray("caf\xC3\xA9 \xE2\x80\x99ok"));
    }

    void transcribeReportsACutOffWav_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("holds");
        // toneWav() holds 32000 bytes of audio after its 44-byte header. Keeping 44 + 16000 bytes
        // leaves half of it, while the header still promises all 32000.
        QTest::newRow("half the audio") << toneWav().left(44 + 16000) << QByteArray("the file holds 16000");
        // Keeping only the 44 header bytes leaves 0 bytes of audio behind a header that promises
        // 32000.
        QTest::newRow("header only") << toneWav().left(44) << QByteArray("the file holds 0");
    }
    void transcribeReportsACutOffWav()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, holds);
        const QString path = m_home.filePath(QStringLiteral("cut.wav"));
        QFile f(path);
        // Truncate is needed because both rows write to the same path: the longer first row must
        // leave no tail behind the shorter second one.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // The file is refused before any model is looked for.
        const Run r = runCli({QStringLiteral("transcribe"), path}, {}, m_home.path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        // The expected message pairs the header's 32000 with the row's own "holds" text.
        QVERIFY2(r.err.contains("cut short: its header promises 32000 bytes of audio, " + holds), r.err.constData());
    }

    // A recording without speech: nothing on standard output, the reason on
    // standard error and exit 3, from transcribe and dictate alike.
    void silenceSaysNoSpeechWasHeard()
    {
        const QString model = testenv::tinyModelPath();
        // Skipped, not failed, when the speech model is absent, because transcription needs a real
        // model.
        if (model.isEmpty())
            QSKIP("tiny.en model not found: run scripts/fetch-model.sh");
        const QString path = m_home.filePath(QStringLiteral("silence.wav"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Three seconds at amplitude 0 gives 96000 bytes of zero samples behind a valid header.
        f.write(toneWav(3, 0));
        f.close();
        for (const QString& command : {QStringLiteral("transcribe"), QStringLiteral("dictate")}) {
            QStringList args{command, path, QStringLiteral("--model"), model};
            // Only dictate is also given --format Raw.
            if (command == QLatin1String("dictate"))
                args << QStringLiteral("--format") << QStringLiteral("Raw");
            const Run r = runCli(args, {}, m_home.path());
            // Exit 3 sets "no speech" apart from the exit 1 used for errors.
            QCOMPARE(r.exitCode, 3);
            QCOMPARE(r.out, QByteArray());
            QVERIFY2(r.err.contains("wendra-cli: no speech was heard in " + path.toUtf8()), r.err.constData());
        }
    }

    // A model that is not on this computer is downloaded only when asked
    // (--download); otherwise the command says how, and nothing is fetched.
    void aMissingModelIsDownloadedOnlyWhenAsked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("medium") << QStringList{QStringLiteral("--size"), QStringLiteral("medium")}
                                << QByteArray("the medium speech model is not on this computer: add --download to "
                                              "download it (about 1.5 GB), or give a model file with --model");
        // No size is given, so the size comes from the settings in the fresh home, which the
        // message names as small. contains() checks only this much of the message.
        QTest::newRow("the settings' size") << QStringList{}
                                            << QByteArray("the small speech model is not on this computer: add "
                                                          "--download to download it (about 500 MB)");
    }
    void aMissingModelIsDownloadedOnlyWhenAsked()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, says);
        const QString path = m_home.filePath(QStringLiteral("tone.wav"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(toneWav());
        f.close();
        for (const QString& command : {QStringLiteral("transcribe"), QStringLiteral("dictate")}) {
            // No --model is given, so each command has to find a model of the requested size.
            const Run r = runCli(QStringList{command, path} + args, {}, m_home.path());
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.out, QByteArray());
            QVERIFY2(r.err.contains(says), r.err.constData());
        }
        // Neither model folder exists under the home after both commands, so nothing was fetched.
        QVERIFY(!QDir(m_home.filePath(QStringLiteral("data/Wendra/Models/openai_whisper-medium"))).exists());
        QVERIFY(!QDir(m_home.filePath(QStringLiteral("data/Wendra/Models/openai_whisper-small"))).exists());
    }

    // The tray application refuses what it does not know instead of starting.
    void appRefusesUnknownArguments()
    {
        QVERIFY2(QFileInfo(kApp).isExecutable(), qPrintable(kApp));
        // The third list puts a valid --help before an unknown argument: --help must not stop the
        // refusal.
        for (const QStringList& args : {QStringList{QStringLiteral("--bogus")}, QStringList{QStringLiteral("notes.txt")},
                                        QStringList{QStringLiteral("--help"), QStringLiteral("--bogus")}}) {
            const Run r = cliprocess::run(kApp, args, {}, m_home.path(), 20000);
            QCOMPARE(r.exitCode, 2);
            // In the one-element lists the first and last argument are the same. For the third
            // list the offending argument is the last one.
            QVERIFY2(r.err.startsWith("wendra: unknown argument '" + args.last().toUtf8() + "'") ||
                         r.err.startsWith("wendra: unknown argument '" + args.first().toUtf8() + "'"),
                     r.err.constData());
            // The usage line must follow the refusal in every case.
            QVERIFY2(r.err.contains("usage: wendra [--version | --help]"), r.err.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandInputs)
#include "tst_CommandInputs.moc"
