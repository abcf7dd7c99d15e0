#include "ManualTimers.h"
#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(PreferencesRecord)

namespace {
const QString key = StoreKeys::userPreferences;

QJsonObject storedObject(const MemoryKeyValueStore& store)
{
    return QJsonDocument::fromJson(store.data(key).value_or(QByteArray())).object();
}

// The whole stored form of a record that differs from the defaults in every
// field, written as Qt writes it (keys sorted, compact).
const QByteArray goldenDocument =
    "{\"activeModelSize\":\"medium\",\"audioInputDevice\":\"alsa_input.usb\","
    "\"chordShortcuts\":[{\"action\":\"S\",\"isEnabled\":false,\"secondKey\":\"X\"},"
    "{\"action\":\"C\",\"isEnabled\":true,\"secondKey\":\"C\"}],"
    "\"chordsEnabled\":false,\"dictionaryEnabled\":false,"
    "\"formattingProvider\":\"openai\",\"formattingServiceUrl\":\"https://format.example\",\"hasCompletedOnboarding\":true,"
    "\"localFormattingModel\":\"/models/mine.gguf\","
    "\"longPressThresholdMs\":650,\"modelDownloadBaseUrl\":\"https://models.example/base\",\"modelVariant\":\"q5_1\","
    "\"openAIBaseUrl\":\"http://127.0.0.1:8080/v1\",\"openAIModel\":\"qwen\","
    "\"outputLanguage\":\"auto\",\"pasteboardThreshold\":250,"
    "\"selectedFormatId\":\"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0\",\"selectedLanguage\":\"de\","
    "\"signInClientId\":\"client-1\",\"signInProviderUrl\":\"https://id.example\","
    "\"terminalWindowClasses\":[\"MyTerm\"]}";
}  // namespace

class TestUserPreferences : public QObject {
    Q_OBJECT
private slots:
    void firstLaunchHasDefaultsAndWritesNothing()
    {
        MemoryKeyValueStore store;
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        QCOMPARE(prefs.selectedLanguage(), QStringLiteral("auto"));
        QCOMPARE(prefs.outputLanguage(), QStringLiteral("en"));
        QCOMPARE(prefs.activeModelSize(), ModelSize::small);
        QCOMPARE(prefs.longPressThresholdMs(), 500);
        QVERIFY(!prefs.selectedFormatId().has_value());
        QCOMPARE(prefs.pasteboardThreshold(), 200);
        QCOMPARE(prefs.hasCompletedOnboarding(), false);
        QCOMPARE(prefs.dictionaryEnabled(), true);
        QCOMPARE(prefs.chordsEnabled(), true);
        QCOMPARE(prefs.chordShortcuts(), ChordShortcut::defaults());
        QCOMPARE(prefs.chordShortcuts().size(), 5);
        QCOMPARE(prefs.modelDownloadBaseUrl(), QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main"));
        QCOMPARE(prefs.formattingServiceUrl(), QString());
        QCOMPARE(prefs.audioInputDevice(), QString());
        QCOMPARE(prefs.signInProviderUrl(), QString());
        QCOMPARE(prefs.signInClientId(), QString());
        QVERIFY(prefs.modelVariant().isAutomatic());  // a new install lets the processor choose
        timers.advance(10000);
        QCOMPARE(store.writeCount(), 0);
        QVERIFY(!store.data(key));
    }

    void storedDocumentIsReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<PreferencesRecord>("expected");
        PreferencesRecord r;

        r = {};
        r.selectedLanguage = QStringLiteral("fr");
        QTest::newRow("only the language; all else default") << QByteArray("{\"selectedLanguage\":\"fr\"}") << r;
        QTest::newRow("null takes the default") << QByteArray("{\"selectedLanguage\":\"fr\",\"chordShortcuts\":null,\"activeModelSize\":null}") << r;
        QTest::newRow("unknown keys are ignored") << QByteArray("{\"theme\":\"dark\",\"selectedLanguage\":\"fr\"}") << r;
        QTest::newRow("empty object") << QByteArray("{}") << PreferencesRecord{};

        r = {};
        r.longPressThresholdMs = 1200;
        QTest::newRow("threshold neither clamped nor rounded") << QByteArray("{\"longPressThresholdMs\":1200}") << r;
        r.longPressThresholdMs = 600;
        QTest::newRow("integral number written with a fraction") << QByteArray("{\"longPressThresholdMs\":600.0}") << r;

        r = {};
        r.chordShortcuts = {};
        QTest::newRow("present empty chord list stays empty") << QByteArray("{\"chordShortcuts\":[]}") << r;
        r.chordShortcuts = {ChordShortcut{ChordAction::rewrite, QStringLiteral("W"), false}};
        QTest::newRow("custom chord binding")
            << QByteArray("{\"chordShortcuts\":[{\"action\":\"R\",\"secondKey\":\"W\",\"isEnabled\":false,\"x\":1}]}") << r;

        r = {};
        r.selectedFormatId = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
        QTest::newRow("lower-case format id")
            << QByteArray("{\"selectedFormatId\":\"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0\"}") << r;

        r = {};
        r.modelVariant = ModelVariant::q8_0;
        QTest::newRow("model variant is read") << QByteArray("{\"modelVariant\":\"q8_0\"}") << r;
        r.modelVariant = ModelVariant::q5_1;
        QTest::newRow("model variant q5_1") << QByteArray("{\"modelVariant\":\"q5_1\"}") << r;
        // Versions before "auto" stored "f16" with every save, picked or not:
        // it stays f16.
        r.modelVariant = ModelVariant::f16;
        QTest::newRow("stored f16 stays f16") << QByteArray("{\"modelVariant\":\"f16\"}") << r;
        r = {};
        QTest::newRow("model variant auto") << QByteArray("{\"modelVariant\":\"auto\"}") << r;
        QTest::newRow("no model variant (older than the key): auto")
            << QByteArray("{\"selectedLanguage\":\"auto\"}") << r;
        r.activeModelSize = ModelSize::medium;
        r.audioInputDevice = QStringLiteral("vmic");
        for (const char* wrong : {"\"q4_0\"", "\"Q8_0\"", "\"Auto\"", "\"\"", "8", "[\"q8_0\"]"})
            QTest::newRow(qPrintable(QStringLiteral("model variant %1 falls back to auto, resets only itself").arg(QLatin1String(wrong))))
                << (QByteArray("{\"activeModelSize\":\"medium\",\"modelVariant\":") + wrong + ",\"audioInputDevice\":\"vmic\"}") << r;
        r = {};
        r.selectedLanguage = QStringLiteral("de");
        QTest::newRow("addition of the wrong type resets only itself")
            << QByteArray("{\"selectedLanguage\":\"de\",\"formattingServiceUrl\":5,\"audioInputDevice\":[]}") << r;
        r.formattingServiceUrl = QStringLiteral("http://127.0.0.1:8080");
        r.audioInputDevice = QStringLiteral("vmic");
        QTest::newRow("terminal window classes are read")
            << QByteArray("{\"selectedLanguage\":\"de\",\"terminalWindowClasses\":[\"MyTerm\",\"xterm\"]}")
            << [] {
                   PreferencesRecord t;
                   t.selectedLanguage = QStringLiteral("de");
                   t.terminalWindowClasses = {QStringLiteral("MyTerm"), QStringLiteral("xterm")};
                   return t;
               }();
        QTest::newRow("terminal window classes of the wrong type reset only themselves")
            << QByteArray("{\"selectedLanguage\":\"de\",\"terminalWindowClasses\":[\"MyTerm\",3]}") << [] {
                   PreferencesRecord t;
                   t.selectedLanguage = QStringLiteral("de");
                   return t;
               }();
        QTest::newRow("paste where started: an older document without the key takes the default (on)")
            << QByteArray("{\"selectedLanguage\":\"de\"}") << [] {
                   PreferencesRecord t;
                   t.selectedLanguage = QStringLiteral("de");
                   return t;
               }();
        QTest::newRow("paste where started: switched off is read")
            << QByteArray("{\"selectedLanguage\":\"de\",\"pasteOnlyWhereStarted\":false}") << [] {
                   PreferencesRecord t;
                   t.selectedLanguage = QStringLiteral("de");
                   t.pasteOnlyWhereStarted = false;
                   return t;
               }();
        QTest::newRow("paste where started: a wrong value resets only itself")
            << QByteArray("{\"selectedLanguage\":\"de\",\"pasteOnlyWhereStarted\":\"no\"}") << [] {
                   PreferencesRecord t;
                   t.selectedLanguage = QStringLiteral("de");
                   return t;
               }();
        QTest::newRow("additions are read")
            << QByteArray("{\"selectedLanguage\":\"de\",\"formattingServiceUrl\":\"http://127.0.0.1:8080\","
                          "\"audioInputDevice\":\"vmic\"}")
            << r;
    }
    void storedDocumentIsReadLeniently()
    {
        QFETCH(QByteArray, document);
        QFETCH(PreferencesRecord, expected);
        MemoryKeyValueStore store;
        store.setData(key, document);
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        QCOMPARE(prefs.record(), expected);
        QCOMPARE(prefs.selectedLanguage(), expected.selectedLanguage);
        QCOMPARE(prefs.chordShortcuts(), expected.chordShortcuts);
        QCOMPARE(prefs.modelVariant(), expected.modelVariant);
    }

    void wrongDocumentIsRejectedWhole_data()
    {
        QTest::addColumn<QByteArray>("document");
        // Each document also holds a valid language, which must not survive.
        auto row = [](const char* name, const QByteArray& body) {
            QTest::newRow(name) << QByteArray("{\"selectedLanguage\":\"fr\"," + body + "}");
        };
        row("threshold is a string", "\"longPressThresholdMs\":\"500\"");
        row("threshold has a fraction", "\"longPressThresholdMs\":500.5");
        row("threshold beyond int", "\"longPressThresholdMs\":1e12");
        row("unknown model size", "\"activeModelSize\":\"large\"");
        row("model size is a number", "\"activeModelSize\":1");
        row("model size in other case", "\"activeModelSize\":\"Small\"");
        row("chord with unknown action", "\"chordShortcuts\":[{\"action\":\"Q\",\"secondKey\":\"Q\",\"isEnabled\":true}]");
        row("chord without isEnabled", "\"chordShortcuts\":[{\"action\":\"T\",\"secondKey\":\"T\"}]");
        row("chord is not an object", "\"chordShortcuts\":[\"T\"]");
        row("chord list is an object", "\"chordShortcuts\":{}");
        row("format id with braces", "\"selectedFormatId\":\"{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}\"");
        row("format id too short", "\"selectedFormatId\":\"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F\"");
        row("format id is a number", "\"selectedFormatId\":7");
        row("flag is a string", "\"hasCompletedOnboarding\":\"true\"");
        row("flag is a number", "\"dictionaryEnabled\":1");
        row("language is a number", "\"outputLanguage\":3");
        QTest::newRow("top level is an array") << QByteArray("[{\"selectedLanguage\":\"fr\"}]");
        QTest::newRow("not JSON") << QByteArray("{\"selectedLanguage\":\"fr\"");
        QTest::newRow("trailing garbage") << QByteArray("{\"selectedLanguage\":\"fr\"} x");
        QTest::newRow("empty bytes") << QByteArray();
    }
    void wrongDocumentIsRejectedWhole()
    {
        QFETCH(QByteArray, document);
        QVERIFY(!PreferencesRecord::decode(document));
        MemoryKeyValueStore store;
        store.setData(key, document);
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        QCOMPARE(prefs.record(), PreferencesRecord{});
        // Untouched until the next save.
        timers.advance(1000);
        QCOMPARE(store.data(key).value_or("-"), document);
    }

    void goldenDocumentRoundTripsByteForByte()
    {
        const auto record = PreferencesRecord::decode(goldenDocument);
        QVERIFY(record);
        QCOMPARE(record->activeModelSize, ModelSize::medium);
        QCOMPARE(record->modelVariant, ModelVariantChoice(ModelVariant::q5_1));
        QCOMPARE(record->chordShortcuts.first(), (ChordShortcut{ChordAction::summarize, QStringLiteral("X"), false}));
        QCOMPARE(record->encode(), goldenDocument);
    }

    void defaultsAreStoredInTheirStoredForm()
    {
        const QByteArray expected =
            "{\"activeModelSize\":\"small\",\"audioInputDevice\":\"\","
            "\"chordShortcuts\":[{\"action\":\"C\",\"isEnabled\":true,\"secondKey\":\"C\"},"
            "{\"action\":\"T\",\"isEnabled\":true,\"secondKey\":\"T\"},{\"action\":\"R\",\"isEnabled\":true,\"secondKey\":\"R\"},"
            "{\"action\":\"D\",\"isEnabled\":true,\"secondKey\":\"D\"},{\"action\":\"S\",\"isEnabled\":true,\"secondKey\":\"S\"}],"
            "\"chordsEnabled\":true,\"dictionaryEnabled\":true,\"formattingProvider\":\"auto\",\"formattingServiceUrl\":\"\","
            "\"hasCompletedOnboarding\":false,\"localFormattingModel\":\"\",\"longPressThresholdMs\":500,"
            "\"modelDownloadBaseUrl\":\"https://huggingface.co/ggerganov/whisper.cpp/resolve/main\",\"modelVariant\":\"auto\","
            "\"openAIBaseUrl\":\"\",\"openAIModel\":\"\","
            "\"outputLanguage\":\"en\",\"pasteboardThreshold\":200,\"selectedLanguage\":\"auto\","
            "\"signInClientId\":\"\",\"signInProviderUrl\":\"\"}";
        QCOMPARE(PreferencesRecord{}.encode(), expected);
    }

    void formatIdIsStoredOnlyWhileSelected()
    {
        MemoryKeyValueStore store;
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        const QUuid id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
        prefs.setSelectedFormatId(id);
        timers.advance(100);
        QCOMPARE(storedObject(store).value(QStringLiteral("selectedFormatId")).toString(),
                 QStringLiteral("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"));
        prefs.setSelectedFormatId(std::nullopt);
        timers.advance(100);
        QVERIFY(!storedObject(store).contains(QStringLiteral("selectedFormatId")));
        QCOMPARE(store.writeCount(), 2);
    }

    void burstOfChangesIsSavedOnceAfterTheQuietPeriod()
    {
        MemoryKeyValueStore store;
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        prefs.setSelectedLanguage(QStringLiteral("de"));
        timers.advance(50);
        prefs.setLongPressThresholdMs(650);
        timers.advance(50);
        prefs.setHasCompletedOnboarding(true);
        timers.advance(99);
        QCOMPARE(store.writeCount(), 0);
        QVERIFY(prefs.hasPendingSave());
        timers.advance(1);
        QCOMPARE(store.writeCount(), 1);
        QCOMPARE(timers.now(), 200);  // 100 ms after the third change
        const auto saved = PreferencesRecord::decode(store.data(key).value_or(QByteArray()));
        QVERIFY(saved);
        QCOMPARE(*saved, prefs.record());
        timers.advance(1000);
        QCOMPARE(store.writeCount(), 1);
    }

    void eachChangeNotifiesItsFieldAndTheRecord()
    {
        MemoryKeyValueStore store;
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        QSignalSpy language(&prefs, &UserPreferences::selectedLanguageChanged);
        QSignalSpy threshold(&prefs, &UserPreferences::longPressThresholdMsChanged);
        QSignalSpy any(&prefs, &UserPreferences::changed);
        prefs.setSelectedLanguage(QStringLiteral("ja"));
        QCOMPARE(language.count(), 1);
        QCOMPARE(threshold.count(), 0);
        QCOMPARE(any.count(), 1);
        // The same value again is no change: no notice, no save.
        timers.advance(100);
        prefs.setSelectedLanguage(QStringLiteral("ja"));
        QCOMPARE(language.count(), 1);
        QCOMPARE(any.count(), 1);
        QVERIFY(!prefs.hasPendingSave());
        QCOMPARE(store.writeCount(), 1);
    }

    void pendingChangeIsSavedWhenDestroyed()
    {
        MemoryKeyValueStore store;
        ManualTimers timers;
        {
            UserPreferences prefs(store, timers.factory());
            prefs.setOutputLanguage(QStringLiteral("es"));
            timers.advance(10);
        }
        QCOMPARE(store.writeCount(), 1);
        QCOMPARE(storedObject(store).value(QStringLiteral("outputLanguage")).toString(), QStringLiteral("es"));
    }

    // A change made just before the application quits is not lost: the
    // quitting child process never runs its destructors.
    void pendingChangeIsSavedWhenTheApplicationQuits()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Wendra.conf"));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--change-and-quit"), path});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        const auto saved = PreferencesRecord::decode(KeyValueStore(path).data(key).value_or(QByteArray()));
        QVERIFY(saved);
        QCOMPARE(saved->selectedLanguage, QStringLiteral("ko"));
    }

    void realTimerSavesAfterTheQuietPeriod()
    {
        MemoryKeyValueStore store;
        UserPreferences prefs(store, qtTimerFactory());
        QElapsedTimer elapsed;
        elapsed.start();
        prefs.setChordsEnabled(false);
        QCOMPARE(store.writeCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(store.writeCount(), 1, 5000);
        QVERIFY2(elapsed.elapsed() >= 95, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(storedObject(store).value(QStringLiteral("chordsEnabled")), QJsonValue(false));
    }

    void unreadableStoredPreferencesAreKeptWhenFirstOverwritten()
    {
        QStringList lines;
        console::setSink([&](const QString& line) { lines.append(line); });
        MemoryKeyValueStore store;
        store.setData(key, "{\"longPressThresholdMs\":\"fast\"}");
        ManualTimers timers;
        UserPreferences prefs(store, timers.factory());
        QCOMPARE(prefs.longPressThresholdMs(), 500);
        QVERIFY(lines.isEmpty());
        prefs.setLongPressThresholdMs(700);
        timers.advance(100);
        console::setSink({});
        QCOMPARE(store.data(StoreKeys::unreadable(key)).value_or(""), QByteArray("{\"longPressThresholdMs\":\"fast\"}"));
        QCOMPARE(storedObject(store).value(QStringLiteral("longPressThresholdMs")).toInt(), 700);
        QCOMPARE(lines, QStringList{QStringLiteral("[UserPreferences] Stored document could not be read, kept its bytes "
                                                   "under: com.wendra.userPreferences.unreadable")});
    }

    // Settings that cannot be read are not silently replaced: the user is
    // told, and where the old ones are kept.
    void unreadableSettingsAreReportedWithTheBackup_data()
    {
        QTest::addColumn<bool>("wholeFile");
        QTest::newRow("the preferences document is damaged") << false;
        QTest::newRow("the file is not settings at all") << true;
    }
    void unreadableSettingsAreReportedWithTheBackup()
    {
        QFETCH(bool, wholeFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Wendra.conf"));
        if (wholeFile) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\x01\x02garbage\xff\xfe[[[=\n");
        } else {
            KeyValueStore(path).setData(key, "{\"hasCompletedOnboarding\":tru");
        }
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray damaged = original.readAll();
        KeyValueStore store(path);
        UserPreferences prefs(store, qtTimerFactory());
        QVERIFY(!prefs.hasCompletedOnboarding());
        const std::optional<QString> problem = prefs.loadProblem();
        QVERIFY(problem);
        const qsizetype at = problem->indexOf(path + QStringLiteral(".unreadable-"));
        QVERIFY2(at >= 0, qPrintable(*problem));
        QFile copy(problem->mid(at).chopped(1));  // up to the closing full stop
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), damaged);
        // A file that holds only other documents of ours is not damaged.
        QTemporaryDir other;
        KeyValueStore dictionaryOnly(other.filePath(QStringLiteral("Wendra.conf")));
        dictionaryOnly.setData(StoreKeys::dictionary, "[]");
        QVERIFY(!UserPreferences(dictionaryOnly, qtTimerFactory()).loadProblem());

        // Readable settings report nothing.
        MemoryKeyValueStore fine;
        fine.setData(key, PreferencesRecord().encode());
        QVERIFY(!UserPreferences(fine, qtTimerFactory()).loadProblem());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--change-and-quit") == 0) {
        KeyValueStore store(QString::fromLocal8Bit(argv[2]));
        auto* prefs = new UserPreferences(store, qtTimerFactory());  // never destroyed
        prefs->setSelectedLanguage(QStringLiteral("ko"));
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        const int rc = app.exec();
        std::_Exit(rc);
    }
    TestUserPreferences test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UserPreferences.moc"
