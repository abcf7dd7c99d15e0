/*
 * Checks MenuBarLogic, the plain functions behind the format menu and the status icons, with no
 * widgets. It turns a selected format id and a list of custom FormatTemplates into menu entries
 * and a label, maps AppState values to icon symbols and colours, and formats the time since a
 * recent transcription. Helpers in the anonymous namespace build custom templates and count or
 * name the entries of a returned menu, so each test compares plain values.
 */
#include "ui/MenuBarLogic.h"

#include <QtTest>

using Kind = MenuBarLogic::MenuEntry::Kind;
using OptId = std::optional<QUuid>;
// Declaring the optional id as a metatype lets it serve as a QTest data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(OptId)

namespace {
const QList<FormatTemplate>& builtins()
{
    return FormatTemplate::builtinTemplates();
}

// Each call makes a template with a new random id, so two customs with the same name still differ.
FormatTemplate custom(const QString& name)
{
    FormatTemplate t;
    t.id = QUuid::createUuid();
    t.name = name;
    t.systemPrompt = QStringLiteral("Rewrite: ");
    t.createdAt = t.updatedAt = QDateTime::currentDateTimeUtc();
    return t;
}

int count(const QList<MenuBarLogic::MenuEntry>& menu, Kind kind)
{
    return int(std::count_if(menu.begin(), menu.end(), [kind](const auto& e) { return e.kind == kind; }));
}

// Names of the checked format entries in menu order; dividers and the two command entries are
// skipped by their kind.
QStringList checked(const QList<MenuBarLogic::MenuEntry>& menu)
{
    QStringList names;
    for (const auto& e : menu)
        if (e.kind == Kind::format && e.checked)
            names << e.format.name;
    return names;
}
}  // namespace

class TestMenuBarLogic : public QObject {
    Q_OBJECT
private:
    // Both templates are made once per test object, so the ids a _data function puts in its rows
    // are the ids the matching test sees. m_deleted never appears in a customs list, which makes
    // its id match no format.
    FormatTemplate m_notes = custom(QStringLiteral("Notes"));
    FormatTemplate m_deleted = custom(QStringLiteral("Gone"));

private slots:
    void labelFallsBackToRaw_data()
    {
        QTest::addColumn<OptId>("selected");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("checkedItems");
        QTest::newRow("nothing chosen") << OptId() << "Raw" << QStringList{"Raw"};
        QTest::newRow("the Raw id") << OptId(builtins().at(0).id) << "Raw" << QStringList{"Raw"};
        QTest::newRow("a built-in") << OptId(builtins().at(2).id) << "Bullet List" << QStringList{"Bullet List"};
        QTest::newRow("a custom format") << OptId(m_notes.id) << "Notes" << QStringList{"Notes"};
        // A stored id that matches no format gives the Raw label yet checks no entry.
        QTest::newRow("a deleted custom format") << OptId(m_deleted.id) << "Raw" << QStringList{};
    }
    void labelFallsBackToRaw()
    {
        QFETCH(OptId, selected);
        QFETCH(QString, label);
        QFETCH(QStringList, checkedItems);
        const QList<FormatTemplate> customs{m_notes};
        QCOMPARE(MenuBarLogic::selectedFormatName(selected, customs), label);
        QCOMPARE(checked(MenuBarLogic::formatMenu(selected, customs)), checkedItems);
    }

    void menuHasOneDividerWithoutCustomFormatsAndTwoWithThem_data()
    {
        QTest::addColumn<int>("customCount");
        QTest::addColumn<int>("dividers");
        QTest::addColumn<int>("items");
        // Nine entries with no customs: six built-ins, one divider and the two commands; customs
        // add their own entries and a second divider, so one custom gives 6 + 2 + 1 + 2 = 11.
        QTest::newRow("none") << 0 << 1 << 6 + 1 + 2;
        QTest::newRow("one") << 1 << 2 << 6 + 2 + 1 + 2;
        QTest::newRow("three") << 3 << 2 << 6 + 2 + 3 + 2;
    }
    void menuHasOneDividerWithoutCustomFormatsAndTwoWithThem()
    {
        QFETCH(int, customCount);
        QFETCH(int, dividers);
        QFETCH(int, items);
        QList<FormatTemplate> customs;
        for (int i = 0; i < customCount; ++i)
            customs << custom(QStringLiteral("C%1").arg(i));
        const auto menu = MenuBarLogic::formatMenu(std::nullopt, customs);
        QCOMPARE(count(menu, Kind::divider), dividers);
        QCOMPARE(menu.size(), items);
        // Built-ins first, in order; "Add Custom..." and "Manage Formats..." last.
        QCOMPARE(menu.first().format.name, QStringLiteral("Raw"));
        // The divider before the last two entries is there in every case; the second divider
        // appears only with customs.
        QCOMPARE(menu.at(menu.size() - 3).kind, Kind::divider);
        QCOMPARE(menu.at(menu.size() - 2).kind, Kind::addCustom);
        QCOMPARE(menu.last().kind, Kind::manageFormats);
    }

    void choosingRawStoresNothingAndOthersTheirId()
    {
        // Raw is stored as no selection at all, and isSelected below treats no selection as Raw.
        QCOMPARE(MenuBarLogic::selectionFor(builtins().at(0)), OptId());
        QCOMPARE(MenuBarLogic::selectionFor(builtins().at(1)), OptId(builtins().at(1).id));
        QCOMPARE(MenuBarLogic::selectionFor(m_notes), OptId(m_notes.id));
    }

    void isSelectedMarksTheFirstBuiltinOnlyWhenNothingIsChosen()
    {
        QVERIFY(MenuBarLogic::isSelected(builtins().at(0), std::nullopt));
        QVERIFY(!MenuBarLogic::isSelected(builtins().at(1), std::nullopt));
        QVERIFY(!MenuBarLogic::isSelected(builtins().at(0), m_notes.id));
        QVERIFY(MenuBarLogic::isSelected(m_notes, m_notes.id));
    }

    void iconsFollowThePipelineState_data()
    {
        QTest::addColumn<AppState>("state");
        QTest::addColumn<QString>("statusSymbol");
        QTest::addColumn<int>("color");
        QTest::addColumn<QString>("traySymbol");
        using N = Style::Named;
        QTest::newRow("idle") << AppState::idle << "mic.badge.plus" << int(N::green) << "waveform";
        QTest::newRow("pending") << AppState::pending << "timer" << int(N::yellow) << "waveform";
        QTest::newRow("recording") << AppState::recording << "mic.fill" << int(N::red) << "mic.fill";
        QTest::newRow("transcribing") << AppState::transcribing << "waveform" << int(N::blue) << "text.magnifyingglass";
        QTest::newRow("formatting") << AppState::formatting << "text.quote" << int(N::blue) << "text.quote";
        QTest::newRow("injecting") << AppState::injecting << "text.cursor" << int(N::orange) << "keyboard";
    }
    void iconsFollowThePipelineState()
    {
        QFETCH(AppState, state);
        QFETCH(QString, statusSymbol);
        QFETCH(int, color);
        QFETCH(QString, traySymbol);
        QCOMPARE(MenuBarLogic::presentation(state).symbol, statusSymbol);
        QCOMPARE(int(MenuBarLogic::presentation(state).color), color);
        QCOMPARE(MenuBarLogic::trayIconSymbol(state), traySymbol);
    }

    void recentRowSecondLine_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("seconds, None hides the format") << 42 << "None" << "42 sec" << "";
        QTest::newRow("minutes") << 5 * 60 + 10 << "Clean" << "5 min, 10 sec" << "(Clean)";
        QTest::newRow("hours") << 2 * 3600 + 60 << "Raw" << "2 hr, 1 min" << "(Raw)";
        // A time 30 seconds after now is clamped to 0 sec rather than shown as negative.
        QTest::newRow("a clock set back shows 0") << -30 << "Raw" << "0 sec" << "(Raw)";
    }
    void recentRowSecondLine()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, format);
        QFETCH(QString, time);
        QFETCH(QString, suffix);
        // A fixed now keeps results independent of the real clock; the rows give 310 s as 5 min,
        // 10 sec and 7260 s as 2 hr, 1 min, dropping seconds once hours show.
        const QDateTime now(QDate(2026, 5, 1), QTime(12, 0));
        QCOMPARE(MenuBarLogic::relativeTime(now.addSecs(-secondsAgo), now), time);
        // formatSuffix wraps the format name in brackets, except None, which gives empty text.
        QCOMPARE(MenuBarLogic::formatSuffix(format), suffix);
    }
};

QTEST_GUILESS_MAIN(TestMenuBarLogic)
#include "tst_MenuBarLogic.moc"
