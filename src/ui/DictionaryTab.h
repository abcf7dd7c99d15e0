/*
 * Declares the dictionary settings tab, whose accessors expose the shown entries, the selection,
 * the Delete button, the list and the open editor to code outside the widget.
 */
#pragma once

#include "speech/dictionary/DictionaryEntry.h"
#include "ui/SettingsServices.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <optional>

#include "ui/DictionaryEntryEditor.h"
class QLineEdit;
class QListWidget;
class QPushButton;
class Switch;

// Dictionary: the on/off switch, the domain packs, search, and the list of
// entries with their editor.
class DictionaryTab : public QWidget {
    Q_OBJECT
public:
    explicit DictionaryTab(SettingsServices services, QWidget* parent = nullptr);

    void refresh();
    void setSearchText(const QString& text);
    QList<DictionaryEntry> shownEntries() const { return m_shown; }
    QSet<QUuid> selectedEntryIds() const;
    void selectEntries(const QSet<QUuid>& ids);
    void deleteSelected();
    void setPackInstalled(const QString& pack, bool on);
    void setEntryEnabled(const QUuid& id, bool on);
    // "Add Entry" (none) or a double click.
    void openEditor(const std::optional<DictionaryEntry>& entry);
    DictionaryEntryEditor* editor() const { return m_editor; }

    QPushButton* deleteButton() const { return m_delete; }
    QListWidget* list() const { return m_list; }

private:
    SettingsServices m_services;
    Switch* m_enabled;
    // One switch per pack, in DictionaryService::packNames order.
    QList<Switch*> m_packs;
    QLineEdit* m_search;
    QPushButton* m_delete;
    QListWidget* m_list;
    // The filtered entries currently listed, in row order.
    QList<DictionaryEntry> m_shown;
    // Becomes null once the self-deleting editor is destroyed.
    QPointer<DictionaryEntryEditor> m_editor;
    // Empty while adding a new entry; otherwise holds the entry being edited.
    std::optional<DictionaryEntry> m_editingEntry;
};
