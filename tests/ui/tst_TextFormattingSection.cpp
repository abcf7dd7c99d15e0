#include "llm/LocalFormattingProvider.h"
#include "llm/LocalModelCatalog.h"
#include "llm/TextFormatting.h"
#include "settings/UserPreferences.h"
#include "support/GgufBuilder.h"
#include "support/TestEnv.h"
#include "ui/ModelsTab.h"
#include "ui/TextFormattingSection.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The "Text formatting" section on the Models tab, with the app's shared
// preferences in a private home and the real test model.
class TestTextFormattingSection : public QObject {
    Q_OBJECT
    testenv::IsolatedHome m_home;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        localmodels::setFolder(m_dir.filePath(QStringLiteral("models")));
        // Files are tried in wendra-cli, as the app tries them in itself.
        const ModelProbe::Command cli{QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"),
                                      {QStringLiteral("try-language-model")}};
        QVERIFY(QFileInfo(cli.program).isExecutable());
        textformatting::local().trials().setRunner([cli](const QString& path, const CancellationToken& cancel) {
            return ModelProbe(cli, 120000).run(path, 0, false, cancel.flag());
        });
    }

    // Nothing set up: the caption says so and Try It says what to do, sending nothing.
    void notSetUpSaysWhereToGo()
    {
        UserPreferences& prefs = UserPreferences::shared();
        TextFormattingSection section(&prefs);
        QVERIFY2(section.captionText().contains(QStringLiteral("not set up")), qPrintable(section.captionText()));
        QSignalSpy done(&section, &TextFormattingSection::tryFinished);
        section.tryIt();
        QVERIFY(done.wait(10000));
        QVERIFY2(section.tryResultText().startsWith(QStringLiteral("It did not work: Text formatting is not set up")),
                 qPrintable(section.tryResultText()));
        QVERIFY(section.tryResultText().contains(QStringLiteral("Settings \u2192 Models \u2192 Text formatting")));
    }

    // A file that is no language model is refused with the reason; the real
    // test model is taken, named in the caption, and Try It answers with the time.
    void ownFileThenTryIt()
    {
        const QString model = testenv::testLanguageModelPath();
        if (model.isEmpty())
            QFAIL("no test language model: run scripts/fetch-llm.sh (or set WENDRA_TEST_LLM)");
        UserPreferences& prefs = UserPreferences::shared();
        ModelsTab tab(SettingsServices{&prefs});
        TextFormattingSection& section = *tab.formatting();

        const QString broken = m_dir.filePath(QStringLiteral("notes.gguf"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a model");
        f.close();
        QSignalSpy tried(&section, &TextFormattingSection::fileTried);
        auto* note = section.findChild<QLabel*>(QStringLiteral("gguf-file-note"));
        section.useFile(broken);
        QCOMPARE(tried.count(), 1);
        QCOMPARE(prefs.localFormattingModel(), QString());
        QVERIFY(note->text().contains(QStringLiteral("not a language model in GGUF format")));

        // Passes the check, aborts llama.cpp while it builds the model: the
        // trial in a separate process refuses it and nothing is changed.
        using B = GgufBuilder;
        B crafted;
        crafted.set("general.architecture", B::string("llama"));
        crafted.set("llama.context_length", B::u32(64));
        crafted.set("llama.embedding_length", B::u32(8));
        crafted.set("llama.block_count", B::u32(1));
        crafted.set("llama.expert_count", B::u32(100000));
        crafted.addTensor("token_embd.weight", 8);
        const QString crashing = m_dir.filePath(QStringLiteral("crashing.gguf"));
        QFile c(crashing);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.write(crafted.build());
        c.close();
        section.useFile(crashing);
        QVERIFY(section.isTryingFile());
        QVERIFY2(note->text().startsWith(QStringLiteral("Trying crashing.gguf\u2026")), qPrintable(note->text()));
        QVERIFY(tried.wait(120000));
        QCOMPARE(prefs.localFormattingModel(), QString());
        QVERIFY2(note->text().startsWith(QStringLiteral("\u201ccrashing.gguf\u201d crashed the language model engine")),
                 qPrintable(note->text()));

        section.useFile(model);
        QVERIFY(tried.wait(120000));
        QVERIFY2(note->text().startsWith(QStringLiteral("Using your file")), qPrintable(note->text()));
        QCOMPARE(prefs.localFormattingModel(), model);
        QVERIFY2(section.captionText().startsWith(QStringLiteral("Text formatting: On this computer (gemma-3-270m")),
                 qPrintable(section.captionText()));

        QSignalSpy done(&section, &TextFormattingSection::tryFinished);
        section.tryIt();
        QVERIFY(section.isTrying());
        QVERIFY(done.wait(60000));
        QVERIFY2(section.tryResultText().contains(QStringLiteral("Answered in ")), qPrintable(section.tryResultText()));
        prefs.setLocalFormattingModel(QString());
    }

    void providerChoiceIsStored()
    {
        UserPreferences& prefs = UserPreferences::shared();
        TextFormattingSection section(&prefs);
        auto* combo = section.findChild<QComboBox*>(QStringLiteral("formatting-provider"));
        QVERIFY(combo);
        QCOMPARE(combo->count(), 4);
        combo->setCurrentIndex(3);
        emit combo->activated(3);
        QCOMPARE(prefs.formattingProvider(), QStringLiteral("openai"));
        // Chosen but without an address: the caption says it is not ready.
        QVERIFY2(section.captionText().contains(QStringLiteral("OpenAI-compatible server")), qPrintable(section.captionText()));
        QVERIFY(section.captionText().contains(QStringLiteral("not ready")));
        prefs.setFormattingProvider(QStringLiteral("auto"));
    }

    // Every recommended model has a row offering its download with the size.
    void recommendedModelsOffered()
    {
        TextFormattingSection section(&UserPreferences::shared());
        for (const RecommendedLanguageModel& m : localmodels::recommended()) {
            auto* row = section.findChild<QWidget*>(QStringLiteral("llm-row-") + m.id);
            QVERIFY(row);
            auto* download = row->findChild<QPushButton*>(QStringLiteral("download"));
            QVERIFY(download);
            QVERIFY(download->text().startsWith(QStringLiteral("Download (")));
        }
    }
};

QTEST_MAIN(TestTextFormattingSection)
#include "tst_TextFormattingSection.moc"
