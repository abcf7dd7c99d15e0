/*
 * Checks the pure rules behind the format editor, the dictionary tab and the settings tabs by
 * calling static functions of FormatEditorLogic, DictionaryLogic and SettingsLogic and comparing
 * their results; no window is built. Most tests are data driven: a slot ending in _data declares
 * named columns and rows, and QtTest then runs the slot of the same name once per row, with QFETCH
 * reading each column by its name and type. No test shares state with another: each one builds its
 * own entries, templates, devices or shortcut lists, mostly through the small entry helper below.
 */
#include "ui/DictionaryLogic.h"
#include "ui/FormatEditorLogic.h"
#include "ui/SettingsLogic.h"

#include <QtTest>

using OptString = std::optional<QString>;
// Registers the optional string with Qt's meta-type system so that addColumn<OptString> and
// QFETCH(OptString, ...) accept it as a data column.
Q_DECLARE_METATYPE(OptString)

namespace {
// Starts from DictionaryEntry::make and then overrides language and domainPack; left at their
// defaults, both become std::nullopt, so the entry has no language and no pack.
DictionaryEntry entry(const QString& from, const QString& to, OptString language = {}, OptString pack = {})
{
    DictionaryEntry e = DictionaryEntry::make(from, to);
    e.language = language;
    e.domainPack = pack;
    return e;
}
}  // namespace

// Rules of the format editor, the dictionary tab and the shortcuts tab.
class TestEditorRules : public QObject {
    Q_OBJECT
private slots:
    // The Shortcuts tab says on Wayland that the chords are X11's.
    void chordsCaptionSaysWhereChordsWork()
    {
        // The argument picks the variant: true gives the caption without any Wayland wording, and
        // false must give that same text as a prefix plus the note about X11 sessions.
        const QString x11 = SettingsLogic::chordsCaption(true);
        QVERIFY(!x11.contains(QStringLiteral("Wayland")));
        const QString wayland = SettingsLogic::chordsCaption(false);
        QVERIFY(wayland.startsWith(x11));
        QVERIFY(wayland.contains(QStringLiteral("only in an X11 session")));
    }

    // Only spaces and tabs are trimmed: a prompt of two line breaks still saves unchanged, and "
    // a\nb " keeps its inner break. The savedName and savedPrompt columns are read only when
    // canSave is true.
    void formatSaveNeedsTextAfterTrimmingSpacesAndTabs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("savedName");
        QTest::addColumn<QString>("savedPrompt");
        QTest::newRow("plain") << "Notes" << "Do it" << true << "Notes" << "Do it";
        QTest::newRow("spaces and tabs trimmed") << " \tNotes  " << "\t Do it \t" << true << "Notes" << "Do it";
        QTest::newRow("three spaces for a name") << "   " << "Do it" << false << "" << "";
        QTest::newRow("tabs only for a prompt") << "Notes" << "\t\t" << false << "" << "";
        QTest::newRow("line breaks are text") << "Notes" << "\n\n" << true << "Notes" << "\n\n";
        QTest::newRow("line breaks kept inside") << "Notes" << " a\nb " << true << "Notes" << "a\nb";
    }
    void formatSaveNeedsTextAfterTrimmingSpacesAndTabs()
    {
        QFETCH(QString, name);
        QFETCH(QString, prompt);
        QFETCH(bool, canSave);
        QFETCH(QString, savedName);
        QFETCH(QString, savedPrompt);
        // canSave and build must agree, so build returns a value exactly in the rows that canSave
        // accepts.
        QCOMPARE(FormatEditorLogic::canSave(name, prompt), canSave);
        // Passing std::nullopt as the old template builds a new format, and what build makes is
        // never marked builtin.
        const auto saved = FormatEditorLogic::build(std::nullopt, name, prompt, QDateTime::currentDateTimeUtc());
        QCOMPARE(saved.has_value(), canSave);
        if (saved) {
            QCOMPARE(saved->name, savedName);
            QCOMPARE(saved->systemPrompt, savedPrompt);
            QVERIFY(!saved->isBuiltin);
        }
    }

    void editingAFormatKeepsItsIdAndCreationTime()
    {
        const QDateTime created(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);
        const QDateTime now(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
        FormatTemplate old;
        old.id = QUuid::createUuid();
        old.name = QStringLiteral("Old");
        old.systemPrompt = QStringLiteral("x");
        old.createdAt = old.updatedAt = created;
        // With an old template, build keeps its id and createdAt and sets only updatedAt to the
        // given time; with std::nullopt it makes a new non-null id and uses the given time for
        // both stamps.
        const auto edited = FormatEditorLogic::build(old, QStringLiteral("New"), QStringLiteral("y"), now);
        QVERIFY(edited);
        QCOMPARE(edited->id, old.id);
        QCOMPARE(edited->createdAt, created);
        QCOMPARE(edited->updatedAt, now);
        const auto fresh = FormatEditorLogic::build(std::nullopt, QStringLiteral("New"), QStringLiteral("y"), now);
        QVERIFY(fresh->id != old.id && !fresh->id.isNull());
        QCOMPARE(fresh->createdAt, now);
        QCOMPARE(fresh->updatedAt, now);
    }

    void previewReplacesEveryPlaceholderAndAppendsNothing_data()
    {
        // resolvedPrompt swaps every exact "{{transcript}}" for the sample transcript, and
        // showsAppendNote is true only when no placeholder was found. "{{Transcript}}" differs in
        // case, so it stays as typed and the note shows.
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("appendNote");
        const QString sample = FormatEditorLogic::sampleTranscript();
        QTest::newRow("default prompt") << FormatEditorLogic::defaultPrompt()
                                        << "Format the following spoken text:\n\n" + sample << false;
        QTest::newRow("twice") << "A {{transcript}} B {{transcript}}" << "A " + sample + " B " + sample << false;
        QTest::newRow("none: note instead") << "Summarize." << "Summarize." << true;
        QTest::newRow("case matters") << "{{Transcript}}" << "{{Transcript}}" << true;
    }
    void previewReplacesEveryPlaceholderAndAppendsNothing()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, preview);
        QFETCH(bool, appendNote);
        QCOMPARE(FormatEditorLogic::resolvedPrompt(prompt), preview);
        QCOMPARE(FormatEditorLogic::showsAppendNote(prompt), appendNote);
    }

    void startersHaveNoPlaceholderAndBugReportHasSixLines()
    {
        // Ten starters, none with a placeholder. The sixth one (index 5) splits on '\n' into six
        // pieces and does not end with a line break, so it is six lines with no empty last line.
        const auto& starters = FormatEditorLogic::starterPrompts();
        QCOMPARE(starters.size(), 10);
        QCOMPARE(starters.first().name, QStringLiteral("Meeting Notes"));
        QCOMPARE(starters.last().name, QStringLiteral("Technical Docs"));
        for (const auto& s : starters)
            QVERIFY2(!s.prompt.contains(QStringLiteral("{{transcript}}")), qPrintable(s.name));
        const QString bug = starters.at(5).prompt;
        QCOMPARE(bug.split(QLatin1Char('\n')).size(), 6);
        QVERIFY(!bug.endsWith(QLatin1Char('\n')));
    }

    // rowCaption keeps at most the first 60 characters and always adds "..." after them, even to
    // short text; only an empty prompt gives no caption. Example: 61 'b' becomes 60 'b' followed
    // by "...".
    void rowCaptionIsSixtyCharactersAndDots_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("caption");
        QTest::newRow("empty: no caption") << "" << "";
        QTest::newRow("short still gets dots") << "Short." << "Short....";
        QTest::newRow("exactly 60 in full") << QString(60, QLatin1Char('a')) << QString(60, QLatin1Char('a')) + "...";
        QTest::newRow("longer is cut") << QString(61, QLatin1Char('b')) << QString(60, QLatin1Char('b')) + "...";
    }
    void rowCaptionIsSixtyCharactersAndDots()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, caption);
        FormatTemplate t;
        t.systemPrompt = prompt;
        QCOMPARE(FormatEditorLogic::rowCaption(t), caption);
    }

    // Search looks at from text, to text and pack name, ignoring case, and keeps the input order.
    // "MED" finds metforman through its pack "medical" and Medic through its own text. "de" is
    // only the language of teh, so it finds nothing. The trailing space in "teh " is kept, so that
    // search finds nothing either.
    void dictionarySearchMatchesTextsAndPackNotLanguage_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty shows all in order") << "" << QStringList{"teh", "metforman", "wendry", "Medic"};
        QTest::newRow("pack name, any case") << "MED" << QStringList{"metforman", "Medic"};
        QTest::newRow("to text") << "wendra" << QStringList{"wendry"};
        QTest::newRow("language code is not searched") << "de" << QStringList{};
        QTest::newRow("spaces count") << "teh " << QStringList{};
    }
    void dictionarySearchMatchesTextsAndPackNotLanguage()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        const QList<DictionaryEntry> entries{
            entry(QStringLiteral("teh"), QStringLiteral("the"), QStringLiteral("de")),
            entry(QStringLiteral("metforman"), QStringLiteral("metformin"), {}, QStringLiteral("medical")),
            entry(QStringLiteral("wendry"), QStringLiteral("Wendra")),
            entry(QStringLiteral("Medic"), QStringLiteral("medic")),
        };
        QStringList got;
        for (const auto& e : DictionaryLogic::filteredEntries(entries, search))
            got << e.fromText;
        QCOMPARE(got, shown);
    }

    // build trims the from text, stores the language "all" as no language and any other value as
    // that code. It refuses a from or to text that is only spaces or only a tab, as canSave does.
    void dictionaryEditorTrimsAndMapsLanguage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("savedFrom");
        QTest::addColumn<OptString>("savedLanguage");
        QTest::newRow("surrounding spaces removed") << "  teh  " << "the" << "all" << true << "teh" << OptString();
        QTest::newRow("German stores de") << "Strasse" << "Straße" << "de" << true << "Strasse" << OptString("de");
        QTest::newRow("spaces only") << "   " << "the" << "all" << false << "" << OptString();
        QTest::newRow("tab only to") << "teh" << "\t" << "en" << false << "" << OptString();
    }
    void dictionaryEditorTrimsAndMapsLanguage()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, language);
        QFETCH(bool, saved);
        QFETCH(QString, savedFrom);
        QFETCH(OptString, savedLanguage);
        QCOMPARE(DictionaryLogic::canSave(from, to), saved);
        const auto e = DictionaryLogic::build(std::nullopt, from, to, language, QDateTime::currentDateTimeUtc());
        QCOMPARE(e.has_value(), saved);
        if (e) {
            QCOMPARE(e->fromText, savedFrom);
            QCOMPARE(e->language, savedLanguage);
            // languageColumn shows the stored code, or "All" when there is none.
            QCOMPARE(DictionaryLogic::languageColumn(*e), savedLanguage.value_or(QStringLiteral("All")));
            QVERIFY(e->isEnabled);
            QCOMPARE(e->domainPack, OptString());
        }
    }

    // insertedText applies the to text as a replacement template to the from text as heard. "$100"
    // asks for group 1, which does not exist, so that part comes out empty and leaves "00". $0 is
    // the whole match. A backslash makes the next character literal, and a lone trailing backslash
    // is dropped. "$ " with no digit stays as it is. In every row, special is true exactly when
    // the inserted text differs from the trimmed to text.
    void dictionaryPreviewShowsWhatTheTemplateInserts_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<bool>("special");
        QTest::newRow("plain text") << "teh" << "the" << "the" << false;
        QTest::newRow("dollar and digits: group 1 does not exist") << "price" << "$100" << "00" << true;
        QTest::newRow("escaped dollar") << "price" << "\\$100" << "$100" << true;
        QTest::newRow("backslash escapes the next character") << "temp" << "C:\\temp" << "C:temp" << true;
        QTest::newRow("escaped backslash") << "temp" << "C:\\\\temp" << "C:\\temp" << true;
        QTest::newRow("$0 is the words as heard") << "Wendra" << "[$0]" << "[Wendra]" << true;
        QTest::newRow("dollar without a digit stays") << "cost" << "US$ 5" << "US$ 5" << false;
        QTest::newRow("lone trailing backslash is dropped") << "end" << "a\\" << "a" << true;
        QTest::newRow("trimmed like a save") << " teh " << "  $1x  " << "x" << true;
    }
    void dictionaryPreviewShowsWhatTheTemplateInserts()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, inserted);
        QFETCH(bool, special);
        QCOMPARE(DictionaryLogic::insertedText(from, to), inserted);
        QCOMPARE(DictionaryLogic::insertsSomethingElse(from, to), special);
    }

    void editingAnEntryKeepsIdPackSwitchAndCreation()
    {
        // The old entry has a language, a pack, the switch turned off and an older creation time,
        // so the test can check that editing keeps each of them.
        DictionaryEntry old = entry(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("fr"), QStringLiteral("legal"));
        old.isEnabled = false;
        old.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime now(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // editorLanguage gives the editor's choice for an entry: its stored code, or "all" when
        // there is no entry to edit.
        QCOMPARE(DictionaryLogic::editorLanguage(old), QStringLiteral("fr"));
        QCOMPARE(DictionaryLogic::editorLanguage(std::nullopt), QStringLiteral("all"));
        // Editing keeps id, pack, switch and createdAt and sets only updatedAt. Choosing "all"
        // clears the former "fr".
        const auto e = DictionaryLogic::build(old, QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("all"), now);
        QCOMPARE(e->id, old.id);
        QCOMPARE(e->domainPack, old.domainPack);
        QCOMPARE(e->isEnabled, false);
        QCOMPARE(e->createdAt, old.createdAt);
        QCOMPARE(e->updatedAt, now);
        QCOMPARE(e->language, OptString());
    }

    void turningAPackOffRemovesOnlyItsEntries()
    {
        const QList<DictionaryEntry> entries{
            entry(QStringLiteral("a"), QStringLiteral("b"), {}, QStringLiteral("dev")),
            entry(QStringLiteral("c"), QStringLiteral("d")),
            entry(QStringLiteral("e"), QStringLiteral("f"), {}, QStringLiteral("developer")),
        };
        // Pack names are compared whole: removing "dev" keeps the "developer" entry, and the
        // entries that stay keep their order.
        const auto left = DictionaryLogic::withoutPack(entries, QStringLiteral("dev"));
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.at(0).fromText, QStringLiteral("c"));
        QCOMPARE(left.at(1).fromText, QStringLiteral("e"));  // exact pack name only
        // In this example the display name only capitalises the first letter of the pack name.
        QCOMPARE(DictionaryLogic::packDisplayName(QStringLiteral("medical")), QStringLiteral("Medical"));
    }

    void keyCaptureUpperCasesWhatWasTyped_data()
    {
        // capturedKey upper-cases with full Unicode rules, so "ß" grows to the two characters
        // "SS". Empty input gives no key.
        QTest::addColumn<QString>("characters");
        QTest::addColumn<OptString>("key");
        QTest::newRow("letter") << "t" << OptString("T");
        QTest::newRow("digit") << "1" << OptString("1");
        QTest::newRow("punctuation") << ";" << OptString(";");
        QTest::newRow("accented letter") << "é" << OptString("É");
        QTest::newRow("sharp s grows") << "ß" << OptString("SS");
        QTest::newRow("nothing") << "" << OptString();
    }
    void keyCaptureUpperCasesWhatWasTyped()
    {
        QFETCH(QString, characters);
        QFETCH(OptString, key);
        QCOMPARE(SettingsLogic::capturedKey(characters), key);
    }

    void remappingChangesTheFirstBindingOfTheActionOnly()
    {
        // An extra rewrite binding with key X is appended to the defaults. The test expects the
        // first rewrite binding at index 2 and the appended one at index 5.
        QList<ChordShortcut> list = ChordShortcut::defaults();
        list << ChordShortcut{ChordAction::rewrite, QStringLiteral("X"), true};
        // Only the first binding of the action takes the new key: the appended one keeps X, and
        // the binding at index 1, which already has T, is left as it is.
        const auto changed = SettingsLogic::withSecondKey(list, ChordAction::rewrite, QStringLiteral("T"));
        QCOMPARE(changed.at(2).secondKey, QStringLiteral("T"));
        QCOMPARE(changed.at(5).secondKey, QStringLiteral("X"));
        QCOMPARE(changed.at(1).secondKey, QStringLiteral("T"));  // two bindings may share a key
        QCOMPARE(SettingsLogic::chordBadge(changed.at(2)), QStringLiteral("Ctrl+C, T"));
        // An empty list stays empty instead of gaining a binding.
        QCOMPARE(SettingsLogic::withSecondKey({}, ChordAction::rewrite, QStringLiteral("T")), QList<ChordShortcut>{});
        const auto off = SettingsLogic::withEnabled(list, 3, false);
        QVERIFY(!off.at(3).isEnabled);
        // An index past the end, such as 9, returns the list unchanged.
        QCOMPARE(SettingsLogic::withEnabled(list, 9, false), list);
    }

    void thresholdShowsAnyStoredValueAndWritesWholeMilliseconds()
    {
        // The stored value is shown in full, with no clamping to the slider's range.
        QCOMPARE(SettingsLogic::thresholdText(1000), QStringLiteral("1000 ms"));
        // Slider values are truncated, not rounded: 650.9 becomes 650, not 651.
        QCOMPARE(SettingsLogic::thresholdFromSlider(650.9), 650);
    }

    // The warning under the formats list: only for a template that needs the
    // formatting service while none usable is set.
    void formattingWarningNamesTheTemplateAndTheMissingService_data()
    {
        QTest::addColumn<int>("builtin");  // index into the built-ins, -1 none selected
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("warningContains");  // empty: no warning
        QTest::newRow("Clean, no service") << 1 << "" << "Add the service's address under General.";
        QTest::newRow("Clean, plain http elsewhere") << 1 << "http://example.com" << "https://";
        QTest::newRow("Clean, service set") << 1 << "https://format.example.com" << "";
        QTest::newRow("Raw needs no service") << 0 << "" << "";
        QTest::newRow("nothing selected") << -1 << "" << "";
    }
    void formattingWarningNamesTheTemplateAndTheMissingService()
    {
        QFETCH(int, builtin);
        QFETCH(QString, address);
        QFETCH(QString, warningContains);
        std::optional<FormatTemplate> selected;
        if (builtin >= 0)
            selected = FormatTemplate::builtinTemplates().at(builtin);
        const std::optional<QString> warning = SettingsLogic::formattingWarning(selected, address);
        QCOMPARE(warning.has_value(), !warningContains.isEmpty());
        if (warning) {
            // Every warning names the selected template inside typographic double quotes.
            QVERIFY2(warning->contains(QStringLiteral("\u201c%1\u201d").arg(selected->name)), qPrintable(*warning));
            QVERIFY2(warning->contains(warningContains), qPrintable(*warning));
        }
    }
    // Two devices with one description (two sources remapped from one
    // monitor) are told apart by their ids; the others stay as they are.
    void microphonesWithTheSameNameAreToldApart()
    {
        // The first two devices share one description, so their labels must take their ids in
        // parentheses. The USB microphone's description is unique, so its label stays as it is.
        const QList<QPair<QString, QString>> devices{
            {QStringLiteral("vmic16"), QStringLiteral("Remapped Monitor of Null Output")},
            {QStringLiteral("vmic"), QStringLiteral("Remapped Monitor of Null Output")},
            {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")}};
        const QStringList labels = SettingsLogic::microphoneLabels(devices);
        QCOMPARE(labels, (QStringList{QStringLiteral("Remapped Monitor of Null Output (vmic16)"),
                                      QStringLiteral("Remapped Monitor of Null Output (vmic)"),
                                      QStringLiteral("USB Microphone")}));
        // Checks that, after this, no two labels are the same.
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    }
};

// Starts only a core application with no GUI, which is enough because every function tested here
// just returns values.
QTEST_GUILESS_MAIN(TestEditorRules)
#include "tst_EditorRules.moc"
