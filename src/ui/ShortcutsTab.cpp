/*
 * Builds the Shortcuts tab and keeps it in step with UserPreferences. The constructor lays out
 * three sections, wires the chords switch and terminal field to preference setters, and listens
 * for three change signals, each of which calls refresh. refresh rebuilds every chord row from the
 * stored bindings. Row switches and the remap sheet write whole binding lists back through
 * SettingsLogic helpers, and the change signal that follows redraws the rows. With no preferences
 * object, refresh returns at once and the setters do nothing.
 */
#include "ui/ShortcutsTab.h"

#include "settings/UserPreferences.h"
#include "ui/KeyCaptureDialog.h"
#include "ui/SettingsLogic.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

ShortcutsTab::ShortcutsTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* first = new FormSection(QString(), this);
    auto* firstBody = new QWidget(this);
    auto* fb = new QVBoxLayout(firstBody);
    fb->setContentsMargins(0, 2, 0, 2);
    fb->setSpacing(4);
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(makeLabel(QStringLiteral("Enable keyboard chords"), Style::font(13), Style::primaryText(pal), firstBody));
    switchRow->addStretch(1);
    m_chords = new Switch(Switch::Size::regular, firstBody);
    switchRow->addWidget(m_chords);
    fb->addLayout(switchRow);
    // The caption's wording depends on chordsWork from the services, read once here.
    auto* caption = makeLabel(SettingsLogic::chordsCaption(m_services.chordsWork), Style::font(10), Style::tertiaryText(pal), firstBody);
    caption->setWordWrap(true);
    fb->addWidget(caption);
    first->addWidget(firstBody);
    column->addWidget(first);

    auto* section = new FormSection(QStringLiteral("Chord Shortcuts"), this);
    m_section = section;
    auto* rowsHolder = new QWidget(this);
    m_rows = new QVBoxLayout(rowsHolder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    section->addWidget(rowsHolder);
    column->addWidget(section);

    auto* terminals = new FormSection(QStringLiteral("Terminal Windows"), this);
    m_terminalSection = terminals;
    auto* terminalBody = new QWidget(this);
    auto* tb = new QVBoxLayout(terminalBody);
    tb->setContentsMargins(0, 2, 0, 2);
    tb->setSpacing(4);
    m_terminals = new QLineEdit(terminalBody);
    m_terminals->setObjectName(QStringLiteral("terminalWindows"));
    m_terminals->setPlaceholderText(QStringLiteral("No window counts as a terminal"));
    m_terminals->setClearButtonEnabled(true);
    tb->addWidget(m_terminals);
    auto* terminalCaption = makeLabel(SettingsLogic::terminalWindowsCaption(), Style::font(10),
                                      Style::tertiaryText(pal), terminalBody);
    terminalCaption->setWordWrap(true);
    tb->addWidget(terminalCaption);
    terminals->addWidget(terminalBody);
    column->addWidget(terminals);
    column->addStretch(1);

    // The lambdas capture prefs as a raw pointer and check it for null, since the services may
    // carry no preferences.
    UserPreferences* prefs = m_services.preferences;
    connect(m_chords, &QAbstractButton::toggled, this, [prefs](bool on) {
        if (prefs)
            prefs->setChordsEnabled(on);
    });
    // editingFinished fires on Enter or when focus leaves. The parsed list is stored, then the
    // field is rewritten from what the preferences now hold.
    connect(m_terminals, &QLineEdit::editingFinished, this, [this, prefs] {
        if (!prefs)
            return;
        prefs->setTerminalWindowClasses(SettingsLogic::windowClassesFromText(m_terminals->text()));
        // Shown as stored: trimmed, without repeats.
        m_terminals->setText(SettingsLogic::windowClassesText(prefs->terminalWindowClasses()));
    });
    if (prefs) {
        // Any of these changes rebuilds the whole tab rather than patching single rows.
        connect(prefs, &UserPreferences::chordsEnabledChanged, this, &ShortcutsTab::refresh);
        connect(prefs, &UserPreferences::chordShortcutsChanged, this, &ShortcutsTab::refresh);
        connect(prefs, &UserPreferences::terminalWindowClassesChanged, this, &ShortcutsTab::refresh);
    }
    refresh();
}

void ShortcutsTab::refresh()
{
    UserPreferences* prefs = m_services.preferences;
    if (!prefs)
        return;
    const QPalette pal = palette();
    const bool enabled = prefs->chordsEnabled();
    {
        // Signals are blocked so that syncing the switch to the stored value does not fire toggled
        // and write the same value back.
        const QSignalBlocker block(m_chords);
        m_chords->setChecked(enabled);
    }
    // Every old row is taken out before rebuilding. Each widget is hidden at once, because its
    // deletion waits for the event loop.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // may be the sender of the change being handled
        }
        delete item;
    }
    const QList<ChordShortcut> shortcuts = prefs->chordShortcuts();
    for (int i = 0; i < shortcuts.size(); ++i) {
        // The binding is copied, so the remap lambda keeps its own binding after this list goes
        // away.
        const ChordShortcut shortcut = shortcuts[i];
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("chord-row-%1").arg(i));
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 2, 0, 2);
        l->setSpacing(12);
        l->addWidget(makeLabel(ChordActions::displayName(shortcut.action), Style::font(13, QFont::Medium), Style::primaryText(pal), row));
        l->addStretch(1);
        auto* badge = new RoundedBox(4, Style::primaryText(pal, 0.05), QColor(), 1.0, row);
        auto* bl = new QHBoxLayout(badge);
        bl->setContentsMargins(6, 2, 6, 2);
        auto* badgeText = makeLabel(SettingsLogic::chordBadge(shortcut), Style::monoFont(12), Style::secondaryText(pal), badge);
        badgeText->setObjectName(QStringLiteral("badge"));
        bl->addWidget(badgeText);
        l->addWidget(badge);
        auto* pencil = new SymbolButton(QStringLiteral("pencil"), Style::secondaryText(pal), 11, row);
        pencil->setObjectName(QStringLiteral("remap"));
        pencil->setToolTip(QStringLiteral("Remap"));
        // The pencil and row switch are disabled while chords are off, as well as the whole
        // section further down.
        pencil->setEnabled(enabled);
        connect(pencil, &QAbstractButton::clicked, this, [this, shortcut] { remap(shortcut); });
        l->addWidget(pencil);
        auto* sw = new Switch(Switch::Size::small, row);
        sw->setObjectName(QStringLiteral("enabled"));
        sw->setChecked(shortcut.isEnabled);
        sw->setEnabled(enabled);
        // The row index is captured, and the current list is re-read from the preferences at
        // toggle time. This relies on the stored order matching the rows as last built. For
        // example, turning row 2 off stores the list with shortcuts[2].isEnabled false, which
        // triggers refresh.
        connect(sw, &QAbstractButton::toggled, this, [prefs, i](bool on) {
            prefs->setChordShortcuts(SettingsLogic::withEnabled(prefs->chordShortcuts(), i, on));
        });
        l->addWidget(sw);
        m_rows->addWidget(row);
    }
    if (!m_terminals->hasFocus())  // never under the user's cursor
        m_terminals->setText(SettingsLogic::windowClassesText(prefs->terminalWindowClasses()));
    // The chord sections are greyed out while chords are off.
    m_section->setEnabled(enabled);
    m_terminalSection->setEnabled(enabled);
}

void ShortcutsTab::remap(const ChordShortcut& shortcut)
{
    // Only one sheet exists at a time. The QPointer is null if the earlier sheet already closed
    // and deleted itself, which WA_DeleteOnClose allows.
    delete m_sheet.data();
    auto* sheet = new KeyCaptureDialog(shortcut, m_services.keyText, window());
    // The sheet is window-modal, so it blocks only the settings window.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    // The guard lets the callbacks tell whether the sheet still exists before closing it.
    QPointer<KeyCaptureDialog> guard(sheet);
    UserPreferences* prefs = m_services.preferences;
    const ChordAction action = shortcut.action;
    // The key is stored by action, not by row, on the first binding with that action; then the
    // sheet closes.
    sheet->onSave = [prefs, guard, action](const QString& key) {
        if (prefs)
            prefs->setChordShortcuts(SettingsLogic::withSecondKey(prefs->chordShortcuts(), action, key));
        if (guard)
            guard->closeSheet();
    };
    sheet->onCancel = [guard] {
        if (guard)
            guard->closeSheet();
    };
    // show() returns at once; the result arrives only through onSave or onCancel.
    sheet->show();
}
