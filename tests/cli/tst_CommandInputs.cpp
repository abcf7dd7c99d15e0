// What wendra-cli refuses, run as a user or a script would: text commands
// refuse bytes that are not UTF-8 alike, and a WAV file that holds less
// audio than its header promises is an error, not an empty transcript.
#include "support/CliProcess.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kCli = QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli");

using cliprocess::Run;

Run runCli(const QStringList& args, const QByteArray& input, const QString& home)
{
    return cliprocess::run(kCli, args, input, home);
}

// 16 kHz mono 16-bit, one second of a 440 Hz tone.
QByteArray toneWav()
{
    QByteArray data;
    for (int i = 0; i < 16000; ++i) {
        const qint16 s = qint16(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 16000)));
        data.append(reinterpret_cast<const char*>(&s), 2);
    }
    QByteArray out;
    auto u32 = [&](quint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out += "RIFF"; u32(36 + quint32(data.size())); out += "WAVE";
    out += "fmt "; u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    out += "data"; u32(quint32(data.size())); out += data;
    return out;
}
}  // namespace

class TestCommandInputs : public QObject {
    Q_OBJECT
private:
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
        QTest::newRow("stray continuation byte") << QByteArray("ab\x80" "cd");
        QTest::newRow("truncated sequence at the end") << QByteArray("caf\xC3");
        QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("Latin-1 text") << QByteArray("caf\xE9");
    }
    void correctRefusesInvalidUtf8LikeClean()
    {
        QFETCH(QByteArray, input);
        const Run correct = runCli({QStringLiteral("correct")}, input, m_home.path());
        const Run clean = runCli({QStringLiteral("clean")}, input, m_home.path());
        QCOMPARE(correct.exitCode, 1);
        QCOMPARE(correct.out, QByteArray());
        QCOMPARE(correct.err, QByteArray("wendra-cli: standard input is not valid UTF-8 text\n"));
        QCOMPARE(clean.exitCode, correct.exitCode);
        QCOMPARE(clean.out, correct.out);
        QCOMPARE(clean.err, correct.err);
    }

    void correctStillPassesValidText()
    {
        const Run r = runCli({QStringLiteral("correct"), QStringLiteral("--language=auto")},
                             QByteArray("caf\xC3\xA9 \xE2\x80\x99ok"), m_home.path());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("caf\xC3\xA9 \xE2\x80\x99ok"));
    }

    void transcribeReportsACutOffWav_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("holds");
        QTest::newRow("half the audio") << toneWav().left(44 + 16000) << QByteArray("the file holds 16000");
        QTest::newRow("header only") << toneWav().left(44) << QByteArray("the file holds 0");
    }
    void transcribeReportsACutOffWav()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, holds);
        const QString path = m_home.filePath(QStringLiteral("cut.wav"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // The file is refused before any model is looked for.
        const Run r = runCli({QStringLiteral("transcribe"), path}, {}, m_home.path());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains("cut short: its header promises 32000 bytes of audio, " + holds), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCommandInputs)
#include "tst_CommandInputs.moc"
