#pragma once

#include "settings/ChordShortcut.h"
#include "ui/SettingsServices.h"

#include <QPointer>
#include <QWidget>

#include "ui/KeyCaptureDialog.h"
class QLineEdit;
class QVBoxLayout;
class Switch;

// Shortcuts: the chords switch, one row per chord binding (with a key
// capture sheet to change a binding's second key) and the terminal windows,
// in which plain Ctrl+C starts no chord.
class ShortcutsTab : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsTab(SettingsServices services, QWidget* parent = nullptr);

    void refresh();
    void remap(const ChordShortcut& shortcut);
    KeyCaptureDialog* captureSheet() const { return m_sheet; }
    Switch* chordsSwitch() const { return m_chords; }
    QWidget* rowsSection() const { return m_section; }
    QLineEdit* terminalWindowsField() const { return m_terminals; }

private:
    SettingsServices m_services;
    Switch* m_chords;
    QWidget* m_section;
    QVBoxLayout* m_rows;
    QWidget* m_terminalSection;
    QLineEdit* m_terminals;
    QPointer<KeyCaptureDialog> m_sheet;
};
