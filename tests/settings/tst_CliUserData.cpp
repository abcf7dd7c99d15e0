/*
 * Runs the CLI binary named by WENDRA_CLI as a child process with HOME and the XDG folders inside
 * a temporary directory, so the only store it sees is storePath(). The tests seed or inspect that
 * file directly through KeyValueStore, then compare the CLI's exit code, standard output and
 * standard error. init() deletes the store file before each test, so every test starts from an
 * empty store.
 */
#include "settings/KeyValueStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// wendra-cli correct / export against a private HOME.
class TestCliUserData : public QObject {
    Q_OBJECT

    struct Result {
        // It stays -1 when run() gives up after 20 s or the process crashes.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // One directory serves every test of this object, and only the store file is cleared between
    // tests.
    QTemporaryDir m_home;

    QString storePath() const { return m_home.path() + QStringLiteral("/.config/Wendra/Wendra.conf"); }

    Result run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        // Both XDG folders point inside the temporary home, so nothing from the real user's
        // configuration is read.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/.local/share"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(WENDRA_CLI), args);
        p.write(input);
        // Closing the write channel gives the CLI end-of-input; a command reading standard input
        // to the end would otherwise block until the timeout.
        p.closeWriteChannel();
        if (!p.waitForFinished(20000))
            return {};
        // A crash maps to -1, so badArgumentsFailWithAMessage can tell a crash apart from a
        // deliberate failure code.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

private slots:
    void init()
    {
        QFile::remove(storePath());
    }

    void freshHomeCorrectsWithTheSeedsAndExportsThem()
    {
        // With nothing stored, correct still applies the seed entries, for example "wendrah"
        // becomes "Wendra".
        const Result corrected = run({QStringLiteral("correct")}, "i use wendrah daily");
        QCOMPARE(corrected.exitCode, 0);
        QCOMPARE(corrected.out, QByteArray("i use Wendra daily"));
        QCOMPARE(corrected.err, QByteArray());

        const Result exported = run({QStringLiteral("export"), StoreKeys::dictionary});
        QCOMPARE(exported.exitCode, 0);
        // Export prints the stored bytes unchanged; value_or("-") makes an absent key fail here
        // instead of matching empty output.
        QCOMPARE(exported.out, KeyValueStore(storePath()).data(StoreKeys::dictionary).value_or("-"));
        const QJsonArray seeds = QJsonDocument::fromJson(exported.out).array();
        QCOMPARE(seeds.size(), 2);
        QCOMPARE(seeds[0].toObject().value("fromText").toString(), QStringLiteral("wendrah"));
        QCOMPARE(seeds[1].toObject().value("fromText").toString(), QStringLiteral("wendry"));
        for (const QJsonValue& s : seeds) {
            const QJsonObject o = s.toObject();
            QCOMPARE(o.value("toText").toString(), QStringLiteral("Wendra"));
            QCOMPARE(o.value("isEnabled"), QJsonValue(true));
            QVERIFY(o.value("createdAt").isDouble() && o.value("updatedAt").isDouble());
            // The id must already be in upper case.
            QCOMPARE(o.value("id").toString(), o.value("id").toString().toUpper());
            // Unset optional fields are left out rather than written as null.
            QVERIFY(!o.contains("language") && !o.contains("domainPack"));
        }
        // Nothing stored under the other keys: no output, success.
        const Result none = run({QStringLiteral("export"), StoreKeys::customFormats});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QByteArray());
    }

    void languageComesFromTheOptionOrTheDictationLanguage()
    {
        KeyValueStore store(storePath());
        QVERIFY(store.setData(StoreKeys::dictionary,
                              "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"fromText\":\"hallo\",\"toText\":\"Hallo\","
                              "\"language\":\"de\",\"isEnabled\":true,\"createdAt\":0,\"updatedAt\":0}]"));
        // The entry is tagged "de", so with neither an option nor a stored preference it is not
        // applied; the trailing newline passes through untouched.
        QCOMPARE(run({QStringLiteral("correct")}, "hallo welt\n").out, QByteArray("hallo welt\n"));
        QCOMPARE(run({QStringLiteral("correct"), QStringLiteral("--language"), QStringLiteral("de")}, "hallo welt\n").out,
                 QByteArray("Hallo welt\n"));
        QCOMPARE(run({QStringLiteral("correct"), QStringLiteral("--language=de")}, "hallo").out, QByteArray("Hallo"));
        QVERIFY(store.setData(StoreKeys::userPreferences, "{\"selectedLanguage\":\"de\"}"));
        QCOMPARE(run({QStringLiteral("correct")}, "hallo").out, QByteArray("Hallo"));
        // An explicit "auto" overrides the stored "de" preference, so the entry is not applied.
        QCOMPARE(run({QStringLiteral("correct"), QStringLiteral("--language"), QStringLiteral("auto")}, "hallo").out,
                 QByteArray("hallo"));
        // Reading preferences does not write them.
        QCOMPARE(store.data(StoreKeys::userPreferences).value_or(""), QByteArray("{\"selectedLanguage\":\"de\"}"));
    }

    void corruptedDictionaryIsBackedUpNotLost()
    {
        // The array is cut off mid-entry, so it cannot be parsed.
        const QByteArray damaged = "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"fromText\":\"kuber netties\"";
        QVERIFY(KeyValueStore(storePath()).setData(StoreKeys::dictionary, damaged));
        // "wendry" is still corrected, so the seeds serve as the dictionary when the stored one is
        // unreadable.
        const Result corrected = run({QStringLiteral("correct")}, "wendry");
        QCOMPARE(corrected.exitCode, 0);
        // Standard output carries only the text; the notice goes to standard error.
        QCOMPARE(corrected.out, QByteArray("Wendra"));
        QCOMPARE(corrected.err, QByteArray("[DictionaryService] Stored document could not be read, kept its bytes under: "
                                           "com.wendra.dictionary.unreadable\n"));
        QCOMPARE(run({QStringLiteral("export"), StoreKeys::unreadable(StoreKeys::dictionary)}).out, damaged);
        // Afterwards the dictionary key holds the two seeds in place of the damaged bytes.
        QCOMPARE(QJsonDocument::fromJson(run({QStringLiteral("export"), StoreKeys::dictionary}).out).array().size(), 2);
    }

    void badArgumentsFailWithAMessage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("export without key") << QStringList{"export"};
        QTest::newRow("export unknown key") << QStringList{"export", "com.wendra.secrets"};
        QTest::newRow("export two keys") << QStringList{"export", "com.wendra.dictionary", "com.wendra.customFormats"};
        QTest::newRow("correct unknown option") << QStringList{"correct", "--lang", "de"};
        QTest::newRow("correct language without code") << QStringList{"correct", "--language"};
        QTest::newRow("correct empty language") << QStringList{"correct", "--language="};
    }
    void badArgumentsFailWithAMessage()
    {
        QFETCH(QStringList, args);
        const Result r = run(args, "text");
        // Excluding -1 rules out a timeout or crash, and the failure message shows the actual
        // code.
        QVERIFY2(r.exitCode != 0 && r.exitCode != -1, qPrintable(QString::number(r.exitCode)));
        QVERIFY2(r.err.startsWith("wendra-cli: "), r.err.constData());
        // A rejected command prints nothing to standard output.
        QCOMPARE(r.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCliUserData)
#include "tst_CliUserData.moc"
