#include "core/NotificationCenter.h"
#include "input/ChordDetector.h"
#include "output/SyncService.h"
#include "settings/AuthService.h"
#include "settings/KeyValueStore.h"
#include "settings/Languages.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/WhisperKitService.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"
#include "ui/AccountTab.h"
#include "ui/AutostartEntry.h"
#include "ui/DictionaryEntryEditor.h"
#include "ui/DictionaryTab.h"
#include "ui/FormatEditorDialog.h"
#include "ui/FormatsTab.h"
#include "ui/GeneralTab.h"
#include "ui/ModelsTab.h"
#include "ui/SettingsLogic.h"
#include "ui/SettingsWindow.h"
#include "ui/ShortcutsTab.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// A recogniser that hears nothing: these windows only load and unload models.
struct SilentRecognizer : SpeechRecognizer {
    QStringList transcribe(const std::vector<float>&, const DecodingOptions&, const std::shared_ptr<std::atomic_bool>&) override
    {
        return {};
    }
    void prewarm() override {}
};

struct Fixture {
    MemoryKeyValueStore store;
    UserPreferences preferences{store, qtTimerFactory()};
    SyncService formats{store};
    AuthService auth;
    QTemporaryDir models;
    std::unique_ptr<WhisperKitService> speech;
    std::unique_ptr<DictionaryService> dictionary;
    bool loginEntry = false;
    bool loginWritable = true;
    int loginWrites = 0;

    Fixture()
    {
        WhisperKitService::Config config = WhisperKitService::defaultConfig();
        config.modelsDirectory = models.path();
        speech = std::make_unique<WhisperKitService>(config);
        dictionary = std::make_unique<DictionaryService>(store, DictionaryService::defaultPackDirectory());
    }

    SettingsServices services()
    {
        SettingsServices s;
        s.preferences = &preferences;
        s.speech = speech.get();
        s.auth = &auth;
        s.formats = &formats;
        s.dictionary = dictionary.get();
        s.audioInputs = [] { return QList<QPair<QString, QString>>{{"mic-1", "USB Microphone"}}; };
        s.startAtLogin = [this] { return loginEntry; };
        s.setStartAtLogin = [this](bool on) {
            ++loginWrites;
            if (loginWritable)
                loginEntry = on;
            return loginWritable;
        };
        return s;
    }
};

FormatTemplate custom(const QString& name)
{
    FormatTemplate t;
    t.id = QUuid::createUuid();
    t.name = name;
    t.systemPrompt = QStringLiteral("Do something with this text, please, in a friendly way.");
    t.createdAt = t.updatedAt = QDateTime::currentDateTimeUtc();
    return t;
}

}  // namespace

// The settings tabs and their sheets against real services on memory stores.
class TestSettingsWindows : public QObject {
    Q_OBJECT
    testenv::IsolatedHome m_home;

private slots:
    void formatEditorValidatesAndTrims()
    {
        FormatEditorDialog editor(std::nullopt);
        QCOMPARE(editor.windowTitle(), QStringLiteral("New Format Template"));
        QVERIFY(editor.starterMenuButton());
        QCOMPARE(editor.systemPrompt(), QStringLiteral("Format the following spoken text:\n\n{{transcript}}"));
        QVERIFY(!editor.appendNoteVisible());
        std::optional<FormatTemplate> saved;
        editor.onSave = [&](const FormatTemplate& t) { saved = t; };
        editor.setName(QStringLiteral("   "));
        QVERIFY(!editor.saveButton()->isEnabled());
        editor.attemptSave();
        QVERIFY(!saved);
        QVERIFY(editor.showValidationError());
        editor.setName(QStringLiteral(" x"));
        QVERIFY(!editor.showValidationError());  // a change of the name clears it
        // A prompt of line breaks only is text.
        editor.setName(QStringLiteral("  Lines "));
        editor.setSystemPrompt(QStringLiteral("\n\n"));
        QVERIFY(editor.saveButton()->isEnabled());
        editor.saveButton()->click();
        QVERIFY(saved);
        QCOMPARE(saved->name, QStringLiteral("Lines"));
        QCOMPARE(saved->systemPrompt, QStringLiteral("\n\n"));
    }

    void starterPromptFillsNameAndPromptAndShowsTheAppendNote()
    {
        FormatEditorDialog editor(std::nullopt);
        editor.chooseStarter(7);
        QCOMPARE(editor.name(), QStringLiteral("Git Commit"));
        QVERIFY(editor.systemPrompt().startsWith(QStringLiteral("Convert the following spoken description")));
        QCOMPARE(editor.previewText(), editor.systemPrompt());
        QVERIFY(editor.appendNoteVisible());
        const FormatTemplate existing = custom(QStringLiteral("Mine"));
        FormatEditorDialog edit(existing);
        QCOMPARE(edit.windowTitle(), QStringLiteral("Edit Format Template"));
        QVERIFY(!edit.starterMenuButton());
        QCOMPARE(edit.name(), existing.name);
    }

    void formatsTabStoresRawIdAndMarksNothingAfterDeletingTheSelection()
    {
        Fixture f;
        const FormatTemplate mine = custom(QStringLiteral("Mine"));
        f.formats.addFormat(mine);
        QTRY_COMPARE(f.formats.formats().size(), 1);
        FormatsTab tab(f.services());
        tab.selectRow(FormatTemplate::builtinTemplates().first());
        QCOMPARE(f.preferences.selectedFormatId(), FormatTemplate::builtinTemplates().first().id);
        tab.selectRow(mine);
        QTRY_COMPARE(tab.findChildren<QWidget*>(QStringLiteral("selected")).size(), 1);
        f.formats.deleteFormat(mine.id);
        QTRY_COMPARE(f.formats.formats().size(), 0);
        QCOMPARE(f.preferences.selectedFormatId(), mine.id);  // left pointing at the deleted id
        QTRY_COMPARE(tab.findChildren<QWidget*>(QStringLiteral("selected")).size(), 0);
    }

    // Choosing a template that needs the formatting service while none is
    // set warns at once; setting the service clears the warning.
    void formatsTabWarnsWhenTheChosenTemplateCannotBeApplied()
    {
        Fixture f;
        FormatsTab tab(f.services());
        tab.show();
        QVERIFY(!tab.formattingWarning()->isVisibleTo(&tab));
        tab.selectRow(FormatTemplate::builtinTemplates().at(1));  // "Clean"
        QVERIFY(tab.formattingWarning()->isVisibleTo(&tab));
        QVERIFY2(tab.formattingWarning()->text().contains(QStringLiteral("\u201cClean\u201d")),
                 qPrintable(tab.formattingWarning()->text()));
        f.preferences.setFormattingServiceUrl(QStringLiteral("https://format.example.org"));
        QVERIFY(!tab.formattingWarning()->isVisibleTo(&tab));
    }

    void formatsTabEditKeepsIdAndCreationTime()
    {
        Fixture f;
        FormatTemplate mine = custom(QStringLiteral("Mine"));
        mine.createdAt = QDateTime(QDate(2024, 3, 3), QTime(1, 2), Qt::UTC);
        f.formats.addFormat(mine);
        f.formats.addFormat(custom(QStringLiteral("Second")));
        QTRY_COMPARE(f.formats.formats().size(), 2);
        FormatsTab tab(f.services());
        tab.openEditor(mine);
        QVERIFY(tab.editor());
        tab.editor()->setName(QStringLiteral("Renamed"));
        tab.editor()->attemptSave();
        QTRY_COMPARE(f.formats.formats().first().name, QStringLiteral("Renamed"));
        QCOMPARE(f.formats.formats().first().id, mine.id);
        QCOMPARE(f.formats.formats().first().createdAt, mine.createdAt);
        QVERIFY(f.formats.formats().first().updatedAt > mine.createdAt);
        QCOMPARE(f.formats.formats().size(), 2);
    }

    void dictionaryTabSearchesDeletesAndSwitchesPacks()
    {
        Fixture f;
        DictionaryTab tab(f.services());
        const int seeded = f.dictionary->entries().size();
        tab.setPackInstalled(QStringLiteral("medical"), true);
        const int withMedical = f.dictionary->entries().size();
        QVERIFY(withMedical > seeded);
        tab.setSearchText(QStringLiteral("MED"));
        QVERIFY(!tab.shownEntries().isEmpty());
        for (const DictionaryEntry& e : tab.shownEntries())
            QVERIFY(e.domainPack == QStringLiteral("medical") || e.fromText.toLower().contains("med") ||
                    e.toText.toLower().contains("med"));
        tab.setSearchText(QString());
        QCOMPARE(tab.shownEntries().size(), withMedical);

        QVERIFY(!tab.deleteButton()->isEnabled());
        QSet<QUuid> three;
        for (int i = 0; i < 3; ++i)
            three.insert(tab.shownEntries().at(i).id);
        tab.selectEntries(three);
        QVERIFY(tab.deleteButton()->isEnabled());
        tab.deleteButton()->click();
        QCOMPARE(f.dictionary->entries().size(), withMedical - 3);
        for (const DictionaryEntry& e : f.dictionary->entries())
            QVERIFY(!three.contains(e.id));
        QVERIFY(tab.selectedEntryIds().isEmpty());
        QVERIFY(!tab.deleteButton()->isEnabled());

        tab.setPackInstalled(QStringLiteral("medical"), false);
        for (const DictionaryEntry& e : f.dictionary->entries())
            QVERIFY(e.domainPack != QStringLiteral("medical"));
    }

    void dictionaryEditorAddsAndEditsInPlace()
    {
        Fixture f;
        DictionaryTab tab(f.services());
        const int before = f.dictionary->entries().size();
        tab.openEditor(std::nullopt);
        QCOMPARE(tab.editor()->windowTitle(), QStringLiteral("Add Dictionary Entry"));
        tab.editor()->setFromText(QStringLiteral("  teh  "));
        tab.editor()->setToText(QStringLiteral("the"));
        tab.editor()->setLanguage(QStringLiteral("de"));
        tab.editor()->attemptSave();
        QCOMPARE(f.dictionary->entries().size(), before + 1);
        const DictionaryEntry added = f.dictionary->entries().last();
        QCOMPARE(added.fromText, QStringLiteral("teh"));
        QCOMPARE(added.language, std::optional<QString>(QStringLiteral("de")));
        tab.openEditor(f.dictionary->entries().first());
        QCOMPARE(tab.editor()->windowTitle(), QStringLiteral("Edit Dictionary Entry"));
        tab.editor()->setToText(QStringLiteral("changed"));
        tab.editor()->attemptSave();
        QCOMPARE(f.dictionary->entries().first().toText, QStringLiteral("changed"));
        QCOMPARE(f.dictionary->entries().size(), before + 1);
    }

    void dictionaryEditorShowsWhatTheCorrectionInsertsAndStoresTheTemplate()
    {
        Fixture f;
        DictionaryTab tab(f.services());
        tab.openEditor(std::nullopt);
        DictionaryEntryEditor* editor = tab.editor();
        QVERIFY(editor->templateHint()->text().contains(QStringLiteral("For a literal \"$\" write \\$, for a backslash write \\\\.")));
        QVERIFY(editor->insertPreview()->isHidden());  // nothing typed yet
        editor->setFromText(QStringLiteral("zorgprice"));
        editor->setToText(QStringLiteral("$100"));
        QVERIFY(!editor->insertPreview()->isHidden());
        QCOMPARE(editor->insertPreview()->text(), QStringLiteral("Inserts: 00"));
        editor->setToText(QStringLiteral("\\$100"));
        QCOMPARE(editor->insertPreview()->text(), QStringLiteral("Inserts: $100"));
        editor->setToText(QStringLiteral("$1"));
        QCOMPARE(editor->insertPreview()->text(), QStringLiteral("Inserts nothing"));

        // Saved as written; a dictation inserts what the preview said.
        editor->setToText(QStringLiteral("C:\\temp"));
        QCOMPARE(editor->insertPreview()->text(), QStringLiteral("Inserts: C:temp"));
        editor->attemptSave();
        QCOMPARE(f.dictionary->entries().last().toText, QStringLiteral("C:\\temp"));
        QCOMPARE(f.dictionary->applyCorrections(QStringLiteral("open zorgprice now"), QString()),
                 QStringLiteral("open C:temp now"));
    }

    void shortcutsAreGreyedWhenChordsAreOffAndRemapStoresTheKey()
    {
        Fixture f;
        ShortcutsTab tab(f.services());
        tab.chordsSwitch()->click();
        QVERIFY(!f.preferences.chordsEnabled());
        QVERIFY(!tab.rowsSection()->isEnabled());
        for (QWidget* w : tab.findChildren<QWidget*>(QStringLiteral("remap")))
            QVERIFY(!w->isEnabled());
        QCOMPARE(f.preferences.chordShortcuts(), ChordShortcut::defaults());  // values untouched
        tab.chordsSwitch()->click();
        QVERIFY(tab.rowsSection()->isEnabled());

        // Remap "Transcribe" (row 1) to the key typed in the sheet.
        tab.remap(f.preferences.chordShortcuts().at(1));
        KeyCaptureDialog* sheet = tab.captureSheet();
        QVERIFY(sheet);
        QVERIFY(!sheet->saveButton()->isEnabled());
        QTest::keyClick(sheet->captureView(), Qt::Key_Q);
        QCOMPARE(sheet->capturedKey(), QStringLiteral("Q"));
        QTest::keyClick(sheet->captureView(), Qt::Key_1, Qt::ShiftModifier);
        QCOMPARE(sheet->capturedKey(), QStringLiteral("1"));  // modifiers ignored
        QTest::keyClick(sheet->captureView(), Qt::Key_T);
        QCOMPARE(sheet->capturedKey(), QStringLiteral("T"));
        sheet->saveButton()->click();
        QCOMPARE(f.preferences.chordShortcuts().at(1).secondKey, QStringLiteral("T"));
        QTRY_VERIFY(!tab.captureSheet());
        QStringList badges;
        for (QLabel* l : tab.findChildren<QLabel*>(QStringLiteral("badge")))
            if (!l->parentWidget()->parentWidget()->isHidden())
                badges << l->text();
        QVERIFY(badges.contains(QStringLiteral("Ctrl+C, T")));

        // Cancel after a key press changes nothing.
        tab.remap(f.preferences.chordShortcuts().at(0));
        QTest::keyClick(tab.captureSheet()->captureView(), Qt::Key_Z);
        QTest::keyClick(tab.captureSheet()->captureView(), Qt::Key_Escape);
        QCOMPARE(f.preferences.chordShortcuts().at(0).secondKey, QStringLiteral("C"));
    }

    // The terminal windows field: what is typed is stored (trimmed, without
    // repeats), and the chord detector the application hands the preferences
    // to arms on plain Ctrl+C in every window but those.
    void terminalWindowsFieldDecidesWherePlainCtrlCArmsNoChord()
    {
        Fixture f;
        ShortcutsTab tab(f.services());
        QLineEdit* field = tab.terminalWindowsField();
        QCOMPARE(SettingsLogic::windowClassesFromText(field->text()), ChordActions::defaultTerminalWindowClasses());
        QVERIFY(field->text().contains(QStringLiteral("xterm, ")));

        NotificationCenter center;
        ChordDetector detector(nullptr, &center);
        auto plainCtrlCArmsIn = [&](const QStringList& windowClasses) {
            detector.applyPreferences(f.preferences);
            KeyEvent e;
            e.key = InputKey::c;
            e.text = QStringLiteral("c");
            e.modifiers = Qt::ControlModifier;
            e.focusWindowClasses = windowClasses;
            detector.handleKeyDown(e, AppState::idle);
            const bool armed = detector.chordState() == ChordState::waitingForKey;
            detector.cancelChord();
            return armed;
        };
        const QStringList xterm{QStringLiteral("xterm"), QStringLiteral("XTerm")};
        const QStringList mine{QStringLiteral("myterm"), QStringLiteral("MyTerm")};
        QVERIFY(!plainCtrlCArmsIn(xterm));
        QVERIFY(plainCtrlCArmsIn(mine));

        field->selectAll();
        QTest::keyClicks(field, QStringLiteral(" MyTerm, ,myterm,  kitty "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(f.preferences.terminalWindowClasses(), (QStringList{QStringLiteral("MyTerm"), QStringLiteral("kitty")}));
        QCOMPARE(field->text(), QStringLiteral("MyTerm, kitty"));
        QVERIFY(!plainCtrlCArmsIn(mine));
        QVERIFY(plainCtrlCArmsIn(xterm));

        // Emptied: no window counts as a terminal.
        field->clear();
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(f.preferences.terminalWindowClasses().isEmpty());
        QVERIFY(plainCtrlCArmsIn(mine));

        // A change made elsewhere is shown; the field is greyed with the chords.
        f.preferences.setTerminalWindowClasses({QStringLiteral("Alacritty")});
        QCOMPARE(field->text(), QStringLiteral("Alacritty"));
        tab.chordsSwitch()->click();
        QVERIFY(!field->isEnabled());
    }

    void generalTabShowsStoredValuesAndReadsTheLoginEntryBack()
    {
        Fixture f;
        f.preferences.setLongPressThresholdMs(1000);
        f.loginEntry = true;
        GeneralTab tab(f.services());
        tab.show();
        QCOMPARE(tab.thresholdValue()->text(), QStringLiteral("1000 ms"));
        QVERIFY(tab.startAtLogin()->isChecked());
        tab.thresholdSlider()->setValue(13);  // 13 steps of 50 ms
        QCOMPARE(f.preferences.longPressThresholdMs(), 650);
        QCOMPARE(tab.thresholdValue()->text(), QStringLiteral("650 ms"));
        tab.outputLanguage()->setCurrentIndex(0);
        emit tab.outputLanguage()->activated(0);
        QCOMPARE(f.preferences.outputLanguage(), QStringLiteral("auto"));
        // Pasting only where the dictation started: on unless switched off.
        QVERIFY(tab.pasteOnlyWhereStarted()->isChecked());
        tab.pasteOnlyWhereStarted()->click();
        QVERIFY(!f.preferences.pasteOnlyWhereStarted());
        f.preferences.setPasteOnlyWhereStarted(true);
        QVERIFY(tab.pasteOnlyWhereStarted()->isChecked());

        // A failed registration: the switch keeps the choice until the tab reappears.
        f.loginWritable = false;
        tab.startAtLogin()->click();
        QCOMPARE(f.loginWrites, 1);
        QVERIFY(!tab.startAtLogin()->isChecked());
        tab.hide();
        tab.show();
        QVERIFY(tab.startAtLogin()->isChecked());

        tab.formattingServiceUrl()->setText(QStringLiteral(" https://format.example.org "));
        emit tab.formattingServiceUrl()->editingFinished();
        QCOMPARE(f.preferences.formattingServiceUrl(), QStringLiteral("https://format.example.org"));
        QVERIFY(!tab.formattingServiceUrlProblem()->isVisibleTo(&tab));
        // Refused with the reason; the address in use stays.
        for (const char* refused : {"http://example.com", "https://user:secret@format.example.org"}) {
            tab.formattingServiceUrl()->setText(QString::fromLatin1(refused));
            emit tab.formattingServiceUrl()->editingFinished();
            QCOMPARE(f.preferences.formattingServiceUrl(), QStringLiteral("https://format.example.org"));
            QVERIFY(tab.formattingServiceUrlProblem()->isVisibleTo(&tab));
            QVERIFY2(tab.formattingServiceUrlProblem()->text().startsWith(QLatin1String("Not saved: ")),
                     qPrintable(tab.formattingServiceUrlProblem()->text()));
        }
        QVERIFY(tab.formattingServiceUrlProblem()->text().contains(QLatin1String("user name or password")));
        tab.formattingServiceUrl()->setText(QStringLiteral("http://127.0.0.1:8080"));
        emit tab.formattingServiceUrl()->editingFinished();
        QCOMPARE(f.preferences.formattingServiceUrl(), QStringLiteral("http://127.0.0.1:8080"));
        QVERIFY(!tab.formattingServiceUrlProblem()->isVisibleTo(&tab));
        // The languages are the chord popup's.
        QCOMPARE(tab.outputLanguage()->count(), languages::all().size());
        QCOMPARE(tab.outputLanguage()->itemText(0), QStringLiteral("Auto-detect"));
        tab.microphone()->setCurrentIndex(1);
        emit tab.microphone()->activated(1);
        QCOMPARE(f.preferences.audioInputDevice(), QStringLiteral("mic-1"));
    }

    void modelsTabOffersDownloadUntilTheFolderExists()
    {
        Fixture f;
        ModelsTab tab(f.services());
        tab.confirm = [](const QString&, const QString&) { return true; };
        auto rowHas = [&](const QString& size, const QString& button) {
            QWidget* row = tab.findChild<QWidget*>(QStringLiteral("model-row-") + size);
            return row && row->findChild<QWidget*>(button) != nullptr;
        };
        QTRY_VERIFY(rowHas("small", "download") && rowHas("medium", "download"));
        QCOMPARE(tab.statusText(), QStringLiteral("No model is loaded: dictation does not work until you download a model "
                                                  "or choose a model file."));
        QDir(f.models.path()).mkpath(QStringLiteral("openai_whisper-small"));
        tab.refresh();
        QTRY_VERIFY(rowHas("small", "delete") && rowHas("medium", "download"));
        tab.remove(ModelSize::small);
        QVERIFY(!QDir(f.models.path()).exists(QStringLiteral("openai_whisper-small")));
        QTRY_VERIFY(rowHas("small", "download"));
    }

    // A file the user brought sits in a size's place: the tab names what it
    // is (the kind read from its header, and its size), not the size's model.
    void modelsTabNamesTheFileInUse_data()
    {
        QTest::addColumn<int>("vocabulary");
        QTest::addColumn<int>("encoderLayers");
        QTest::addColumn<QString>("described");
        QTest::newRow("tiny.en") << 51864 << 4 << QStringLiteral("tiny.en, 77 MB");
        QTest::newRow("base, multilingual") << 51865 << 6 << QStringLiteral("base, 77 MB");
        QTest::newRow("small.en") << 51864 << 12 << QStringLiteral("small.en, 77 MB");
        QTest::newRow("the size's own model") << 51865 << 12 << QString();
    }
    void modelsTabNamesTheFileInUse()
    {
        QFETCH(int, vocabulary);
        QFETCH(int, encoderLayers);
        QFETCH(QString, described);
        Fixture f;
        WhisperKitService::Config config;
        config.modelsDirectory = f.models.path();
        config.openModel = [](const QString&, const QByteArray&) -> std::unique_ptr<SpeechRecognizer> {
            return std::make_unique<SilentRecognizer>();
        };
        f.speech = std::make_unique<WhisperKitService>(config);
        QDir().mkpath(f.speech->modelFolder(ModelSize::small));
        QFile file(f.speech->modelFile(ModelSize::small));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // magic, vocabulary, audio ctx, state, heads, layers, text ctx, state, heads, layers, mels, ftype
        const qint32 header[12] = {qint32(0x67676d6c), vocabulary, 1500, 384, 6, encoderLayers, 448, 384, 6, 4, 80, 1};
        file.write(reinterpret_cast<const char*>(header), sizeof header);
        QVERIFY(file.resize(77'000'000));  // sparse: the size as the user sees it
        file.close();
        f.speech->loadModelBlocking(ModelSize::small);

        ModelsTab tab(f.services());
        QCOMPARE(tab.ownFileDescription(ModelSize::small), described);
        auto* kind = tab.findChild<QWidget*>(QStringLiteral("model-row-small"))->findChild<QLabel*>(QStringLiteral("model-kind"));
        QVERIFY(kind);
        if (described.isEmpty()) {
            QCOMPARE(kind->text(), QStringLiteral("~500 MB"));
            QCOMPARE(tab.statusText(), QStringLiteral("Dictation uses the Small model."));
        } else {
            QCOMPARE(kind->text(), QStringLiteral("Your file: ") + described);
            QCOMPARE(tab.statusText(),
                     QStringLiteral("Dictation uses your model file (%1), in place of the Small model.").arg(described));
        }
        // The medium place is empty: its row still quotes the download.
        QCOMPARE(tab.findChild<QWidget*>(QStringLiteral("model-row-medium"))->findChild<QLabel*>(QStringLiteral("model-kind"))->text(),
                 QStringLiteral("~1.5 GB"));
    }

    void modelsTabSwitchesSizesWithoutLosingTheWorkingModel()
    {
        Fixture f;
        // A download server that hangs, refuses or serves, as the test says.
        enum class Mode { hang, refuse, serve } mode = Mode::hang;
        const QByteArray body(64 * 1024, 'm');
        LocalHttpServer server([&](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r;
            r.neverAnswer = mode == Mode::hang;
            r.status = mode == Mode::refuse ? 503 : 200;
            r.body = mode == Mode::serve ? body : QByteArray();
            r.contentType = "application/octet-stream";
            return r;
        });
        WhisperKitService::Config config;
        config.modelsDirectory = f.models.path();
        config.downloadBaseUrl = [&server] { return server.baseUrl(); };
        config.sha1 = [&body](ModelSize) { return QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex(); };
        config.download.stallTimeoutMs = 20000;
        config.openModel = [](const QString&, const QByteArray&) -> std::unique_ptr<SpeechRecognizer> {
            return std::make_unique<SilentRecognizer>();
        };
        f.speech = std::make_unique<WhisperKitService>(config);
        QDir().mkpath(f.speech->modelFolder(ModelSize::small));
        QFile small(f.speech->modelFile(ModelSize::small));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("stand-in");
        small.close();
        f.speech->loadModelBlocking(ModelSize::small);

        ModelsTab tab(f.services());
        QStringList questions;
        tab.confirm = [&](const QString& title, const QString& text) {
            questions << title + QLatin1Char('\n') + text;
            return true;
        };
        auto row = [&](const QString& size) { return tab.findChild<QWidget*>(QStringLiteral("model-row-") + size); };
        auto button = [&](const QString& size, const QString& name) {
            QWidget* r = row(size);
            return r ? r->findChild<QPushButton*>(name) : nullptr;
        };
        QCOMPARE(tab.statusText(), QStringLiteral("Dictation uses the Small model."));
        {
            // A load that failed outside the tab (at launch, say) is told here too.
            mode = Mode::refuse;
            WhisperKitService::Config offline = config;
            offline.modelsDirectory = f.models.filePath(QStringLiteral("elsewhere"));
            WhisperKitService other(offline);
            SettingsServices services = f.services();
            services.speech = &other;
            ModelsTab otherTab(services);
            QFuture<void> launch = other.loadModel(ModelSize::small);
            QTRY_VERIFY(launch.isFinished());
            QTRY_VERIFY2(otherTab.statusText().contains(QStringLiteral("\nLast attempt: The server refused the speech model download.")),
                         qPrintable(otherTab.statusText()));
            mode = Mode::hang;
        }

        // Downloading: progress and Cancel; the Small model keeps working.
        tab.download(ModelSize::medium);
        QTRY_VERIFY(button("medium", "cancel"));
        QVERIFY(row("medium")->findChild<QWidget*>(QStringLiteral("progress")));
        QVERIFY(f.speech->isModelLoaded());
        QCOMPARE(tab.statusText(), QStringLiteral("Dictation uses the Small model."));
        button("medium", "cancel")->click();
        QTRY_VERIFY(button("medium", "download"));
        QVERIFY(tab.errorText(ModelSize::medium).isEmpty());  // cancelling is no error
        QCOMPARE(button("medium", "download")->text(), QStringLiteral("Download"));

        // A refused download says so under the row and offers Try Again.
        mode = Mode::refuse;
        button("medium", "download")->click();
        QTRY_VERIFY(!tab.errorText(ModelSize::medium).isEmpty());
        QVERIFY2(tab.errorText(ModelSize::medium).startsWith(QStringLiteral("The server refused the speech model download.")),
                 qPrintable(tab.errorText(ModelSize::medium)));
        QTRY_VERIFY(button("medium", "download"));
        QCOMPARE(button("medium", "download")->text(), QStringLiteral("Try Again"));
        QCOMPARE(row("medium")->findChild<QLabel*>(QStringLiteral("error"))->text(), tab.errorText(ModelSize::medium));
        QVERIFY(f.speech->isModelLoaded());
        QCOMPARE(f.speech->currentModelSize(), ModelSize::small);
        QCOMPARE(f.preferences.activeModelSize(), ModelSize::small);

        // Served: the new size is used and stored for the next start.
        mode = Mode::serve;
        button("medium", "download")->click();
        QTRY_COMPARE(f.speech->currentModelSize(), ModelSize::medium);
        QTRY_COMPARE(f.preferences.activeModelSize(), ModelSize::medium);
        QVERIFY(tab.errorText(ModelSize::medium).isEmpty());
        QTRY_VERIFY(button("small", "use"));
        QCOMPARE(tab.statusText(), QStringLiteral("Dictation uses the Medium model."));

        // Deleting the model in use says what happens next, and does it.
        tab.remove(ModelSize::medium);
        QVERIFY2(questions.last().contains(QStringLiteral("Wendra will switch to the Small model")), qPrintable(questions.last()));
        QTRY_COMPARE(f.speech->currentModelSize(), ModelSize::small);
        QTRY_VERIFY(f.speech->isModelLoaded());
        QTRY_COMPARE(f.preferences.activeModelSize(), ModelSize::small);
        tab.remove(ModelSize::small);
        QVERIFY2(questions.last().contains(QStringLiteral("Dictation will not work until you download a model")),
                 qPrintable(questions.last()));
        QTRY_VERIFY(!f.speech->isModelLoaded());
        QTRY_COMPARE(tab.statusText(), QStringLiteral("No model is loaded: dictation does not work until you download "
                                                      "a model or choose a model file."));
        // Saying no keeps the model.
        tab.confirm = [](const QString&, const QString&) { return false; };
        QDir().mkpath(f.speech->modelFolder(ModelSize::medium));
        tab.remove(ModelSize::medium);
        QVERIFY(QFileInfo::exists(f.speech->modelFolder(ModelSize::medium)));
    }

    void accountTabFollowsTheAccountAndSignsOut()
    {
        Fixture f;
        int signInCalls = 0;
        SettingsServices services = f.services();
        services.signIn = [&](QWidget*) { ++signInCalls; };
        AccountTab tab(services);
        QVERIFY(!tab.showsSignedIn());
        // Named after the provider the user set up, no other; no vendor logo.
        QCOMPARE(tab.signInButton()->text(), QStringLiteral("Sign In..."));
        QVERIFY(tab.signInButton()->icon().isNull());
        f.preferences.setSignInProviderUrl(QStringLiteral("https://login.example.org/realms/team"));
        QCOMPARE(tab.signInButton()->text(), QStringLiteral("Sign in with login.example.org"));
        tab.signInButton()->click();
        QCOMPARE(signInCalls, 1);
        f.auth.completeSignIn(AuthUser{QStringLiteral("u1"), QStringLiteral("a@b.org"), std::nullopt}, std::nullopt);
        QVERIFY(tab.showsSignedIn());
        QCOMPARE(tab.emailLabel()->text(), QStringLiteral("a@b.org"));
        QVERIFY(tab.nameLabel()->isHidden());
        tab.signOutButton()->click();
        QVERIFY(!tab.showsSignedIn());
        QVERIFY(!f.auth.isSignedIn());
        QCOMPARE(f.auth.currentUser(), std::optional<AuthUser>());
    }

    void settingsWindowIsReusedWhileOpenAndFreshAfterClosing()
    {
        Fixture f;
        SettingsWindowController c;
        c.services = [&f] { return f.services(); };
        c.openSettings();
        QWidget* first = c.window();
        QCOMPARE(first->windowTitle(), QStringLiteral("Wendra Settings"));
        QCOMPARE(c.view()->tabs()->count(), 6);
        // 520 x 420, or wider where the font needs it for the six titles.
        QCOMPARE(c.view()->tabs()->height(), 420);
        QVERIFY(c.view()->tabs()->width() >= 520);
        QVERIFY(c.view()->tabs()->width() >= c.view()->tabs()->tabBar()->sizeHint().width());
        QVERIFY(first->width() >= c.view()->tabs()->width());
        c.view()->selectTab(SettingsView::Tab::shortcuts);
        c.openSettings();
        QCOMPARE(c.window(), first);
        QCOMPARE(c.view()->selectedTab(), SettingsView::Tab::shortcuts);
        first->close();
        c.openSettings();
        QVERIFY(c.window() != nullptr && c.window()->isVisible());
        QCOMPARE(c.view()->selectedTab(), SettingsView::Tab::general);
        // Asked for a tab: the open window turns to it, and so does a new one.
        c.openSettings(SettingsView::Tab::models);
        QCOMPARE(c.view()->selectedTab(), SettingsView::Tab::models);
        c.window()->close();
        c.openSettings(SettingsView::Tab::dictionary);
        QCOMPARE(c.view()->selectedTab(), SettingsView::Tab::dictionary);
    }

    void messagesNameTheTabToOpen_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("tab");  // -1: none
        QTest::newRow("models, text formatting")
            << QStringLiteral("Download one or choose a GGUF file in Settings \u2192 Models \u2192 Text formatting.")
            << int(SettingsView::Tab::models);
        QTest::newRow("models") << QStringLiteral("No speech model: see Settings \u2192 Models") << int(SettingsView::Tab::models);
        QTest::newRow("general") << QStringLiteral("Set it in Settings \u2192 General.") << int(SettingsView::Tab::general);
        QTest::newRow("ascii arrow") << QStringLiteral("see Settings > Dictionary") << int(SettingsView::Tab::dictionary);
        QTest::newRow("no tab") << QStringLiteral("Add its address in Settings.") << -1;
        QTest::newRow("unknown tab") << QStringLiteral("Settings \u2192 Elsewhere") << -1;
    }

    void messagesNameTheTabToOpen()
    {
        QFETCH(QString, message);
        QFETCH(int, tab);
        const std::optional<SettingsView::Tab> found = SettingsView::tabNamedIn(message);
        QCOMPARE(found ? int(*found) : -1, tab);
        if (found)
            QCOMPARE(SettingsView::tabTitled(SettingsView::tabTitle(*found)), found);
    }

    void autostartEntryIsWrittenReadBackAndRemoved()
    {
        QVERIFY(AutostartEntry::filePath().startsWith(m_home.path()));
        QVERIFY(!AutostartEntry::isEnabled());
        QVERIFY(AutostartEntry::setEnabled(true, QStringLiteral("/opt/My Apps/wendra")));
        QVERIFY(AutostartEntry::isEnabled());
        QFile file(AutostartEntry::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Exec=\"/opt/My Apps/wendra\"\n")), qPrintable(text));
        file.close();
        // Switched off by the desktop's own tools.
        QVERIFY(file.open(QIODevice::Append));
        file.write("Hidden=true\n");
        file.close();
        QVERIFY(!AutostartEntry::isEnabled());
        QVERIFY(AutostartEntry::setEnabled(false));
        QVERIFY(!QFile::exists(AutostartEntry::filePath()));
        QVERIFY(AutostartEntry::setEnabled(false));  // already gone
    }

    void autostartExecIsQuotedForTheDesktopEntry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/wendra" << "/usr/bin/wendra";
        QTest::newRow("space") << "/a b/wendra" << "\"/a b/wendra\"";
        QTest::newRow("quote and dollar") << "/a\"$/w" << "\"/a\\\\\"\\\\$/w\"";
        QTest::newRow("percent") << "/50%/w" << "/50%%/w";
    }
    void autostartExecIsQuotedForTheDesktopEntry()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(AutostartEntry::quotedExec(path), exec);
    }
};

QTEST_MAIN(TestSettingsWindows)
#include "tst_SettingsWindows.moc"
