/*
 * Checks how textformatting::resolve picks a provider (local model, formatting service or
 * OpenAI-compatible server) from a PreferencesRecord, how a downloaded recommended model counts
 * for localModelPath and caption, and that every recommended model has a pinned https source.
 * initTestCase points the local models folder into a temporary directory and writes one model file
 * there. The data rows refer to that file as "chosen" and to a path that is never created as
 * "missing". The download test creates its file and removes it again, so the folder is empty once
 * more when it ends.
 */
#include "llm/LocalModelCatalog.h"
#include "llm/TextFormatting.h"
#include "settings/UserPreferences.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using textformatting::Choice;
// Registers the optional so it can be used as a QTest data column and compared with QCOMPARE.
Q_DECLARE_METATYPE(std::optional<Choice>)

// Which provider formats, from the settings.
class TestTextFormatting : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_chosenFile;

private slots:
    void initTestCase()
    {
        // Done before any test so every model lookup and download path stays inside the temporary
        // directory.
        localmodels::setFolder(m_dir.filePath(QStringLiteral("models")));
        m_chosenFile = m_dir.filePath(QStringLiteral("mine.gguf"));
        QFile f(m_chosenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The "chosen" rows only need this file to exist; four bytes are enough.
        f.write("GGUF");
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("localFile");  // "chosen", "missing" or empty
        QTest::addColumn<QString>("serviceUrl");
        QTest::addColumn<QString>("openAIUrl");
        QTest::addColumn<std::optional<Choice>>("expected");
        // An empty optional means resolve found no usable provider.
        const std::optional<Choice> none;
        QTest::newRow("auto, nothing set up") << "auto" << "" << "" << "" << none;
        // With a local file, a service and a chat server all present, auto still picks the local
        // model.
        QTest::newRow("auto prefers the model here") << "auto" << "chosen" << "https://f.example" << "http://127.0.0.1:1/v1"
                                                     << std::optional(Choice::local);
        QTest::newRow("auto, missing model file: the service") << "auto" << "missing" << "https://f.example" << ""
                                                               << std::optional(Choice::service);
        // A plain http service address counts as no service at all, so with nothing else set up,
        // nothing is picked.
        QTest::newRow("auto, an unsafe service address is no service") << "auto" << "" << "http://f.example" << ""
                                                                       << none;
        QTest::newRow("auto, only a chat server") << "auto" << "" << "" << "http://localhost:8080/v1"
                                                  << std::optional(Choice::openai);
        // An explicit provider is returned as it is, even with no chat server address set.
        QTest::newRow("chosen provider stands even when not ready") << "openai" << "chosen" << "" << ""
                                                                    << std::optional(Choice::openai);
        // An unknown provider value falls back to auto, and the existing local file then wins.
        QTest::newRow("unknown value counts as auto") << "bogus" << "chosen" << "" << "" << std::optional(Choice::local);
    }
    void resolve()
    {
        QFETCH(QString, provider);
        QFETCH(QString, localFile);
        QFETCH(QString, serviceUrl);
        QFETCH(QString, openAIUrl);
        QFETCH(std::optional<Choice>, expected);
        PreferencesRecord r;
        r.formattingProvider = provider;
        // Maps the row's label to the existing file, a path that was never created, or no path at
        // all.
        r.localFormattingModel = localFile == QLatin1String("chosen")    ? m_chosenFile
                                 : localFile == QLatin1String("missing") ? m_dir.filePath(QStringLiteral("gone.gguf"))
                                                                         : QString();
        r.formattingServiceUrl = serviceUrl;
        r.openAIBaseUrl = openAIUrl;
        QCOMPARE(textformatting::resolve(r), expected);
    }

    // A downloaded recommended model is used without being chosen.
    void downloadedRecommendedModelCounts()
    {
        PreferencesRecord r;
        // Before anything is downloaded, nothing has been chosen, so no local model path exists.
        QCOMPARE(textformatting::localModelPath(r), QString());
        const RecommendedLanguageModel& m = localmodels::recommended().first();
        QDir().mkpath(localmodels::folder());
        QFile f(localmodels::pathFor(m));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(m.bytes));  // sparse: the size is what marks a finished download
        f.close();
        QCOMPARE(textformatting::localModelPath(r), localmodels::pathFor(m));
        QCOMPARE(textformatting::resolve(r), std::optional(Choice::local));
        QVERIFY(textformatting::caption(r).startsWith(QStringLiteral("Text formatting: On this computer (") + m.fileName));
        // remove is expected to return an empty optional here; after that the model no longer
        // counts and the caption reports that nothing is set up.
        QVERIFY(!localmodels::remove(m).has_value());
        QCOMPARE(textformatting::localModelPath(r), QString());
        QVERIFY(textformatting::caption(r).contains(QStringLiteral("not set up")));
    }

    void recommendedModelsArePinned()
    {
        for (const RecommendedLanguageModel& m : localmodels::recommended()) {
            // Each entry needs an https source whose path ends with the file name, a 64-character
            // SHA-256, and a size above 100,000,000 bytes.
            QCOMPARE(m.url.scheme(), QStringLiteral("https"));
            QVERIFY(m.url.path().endsWith(m.fileName));
            QCOMPARE(m.sha256.size(), 64);
            QVERIFY(m.bytes > 100000000);
        }
    }
};

QTEST_GUILESS_MAIN(TestTextFormatting)
#include "tst_TextFormatting.moc"
