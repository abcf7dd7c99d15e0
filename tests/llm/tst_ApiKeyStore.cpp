#include "llm/ApiKeyStore.h"
#include "settings/ConsoleLine.h"
#include "settings/KeyValueStore.h"
#include "settings/UserPreferences.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

namespace {

const QString kSecret = QStringLiteral("sk-test-7f3a9c2e-never-in-files");

// Every file under `root` that holds the secret, in clear or as UTF-16.
QStringList filesHolding(const QString& root, const QString& secret)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        if (data.contains(secret.toUtf8()) ||
            data.contains(QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)))
            found << path;
    }
    return found;
}

}  // namespace

// Runs under tests/llm/with-keyring.sh (a private bus and an unlocked
// gnome-keyring) or with no bus at all; ctest names the one function to run.
class TestApiKeyStore : public QObject {
    Q_OBJECT
private slots:
    void keptInTheSecretStore()
    {
        QStringList console;
        console::setSink([&](const QString& line) { console << line; });
        {
            ApiKeyStore store(QStringLiteral("WendraTest"));
            store.load();
            QVERIFY(store.key().isEmpty());
            QVERIFY(!store.setKey(kSecret).has_value());
            QVERIFY(!store.sessionOnly());
        }
        // A new instance (a new start of the app) reads it back from the store.
        ApiKeyStore again(QStringLiteral("WendraTest"));
        again.load();
        QCOMPARE(again.key(), kSecret);
        QVERIFY(!again.sessionOnly());

        // Settings saved beside it never carry it.
        {
            UserPreferences prefs;
            prefs.setOpenAIBaseUrl(QStringLiteral("https://llm.example.org/v1"));
            prefs.setFormattingProvider(QStringLiteral("openai"));
            prefs.save();
        }
        const QString home = QDir::homePath();
        const QStringList settingsFiles = filesHolding(home + QStringLiteral("/.config"), kSecret);
        QVERIFY2(settingsFiles.isEmpty(), qPrintable(settingsFiles.join(", ")));
        for (const QString& line : console)
            QVERIFY2(!line.contains(kSecret), qPrintable(line));

        // Deleting leaves nothing behind for the next start.
        QVERIFY(!again.setKey(QString()).has_value());
        ApiKeyStore third(QStringLiteral("WendraTest"));
        third.load();
        QVERIFY(third.key().isEmpty());
        console::setSink({});
    }

    void sessionOnlyWithoutSecretStore()
    {
        testenv::IsolatedHome home;
        ApiKeyStore store(QStringLiteral("WendraTest"));
        store.load();
        const std::optional<QString> note = store.setKey(kSecret);
        QVERIFY(note.has_value());
        QVERIFY2(note->contains(QStringLiteral("only until Wendra quits")), qPrintable(*note));
        QVERIFY(!note->contains(kSecret));
        QVERIFY(store.sessionOnly());
        QCOMPARE(store.key(), kSecret);  // usable for this session
        QVERIFY(filesHolding(home.path(), kSecret).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApiKeyStore)
#include "tst_ApiKeyStore.moc"
