#pragma once

#include "output/FormatTemplate.h"
#include "ui/SettingsServices.h"

#include <QPointer>
#include <QWidget>
#include <optional>

#include "ui/FormatEditorDialog.h"
class QLabel;
class QVBoxLayout;

// Formats: the built-in and custom templates, the selection mark, and the
// editor for adding and changing custom templates.
class FormatsTab : public QWidget {
    Q_OBJECT
public:
    explicit FormatsTab(SettingsServices services, QWidget* parent = nullptr);

    void refresh();
    // "Add" (no template) or a row's pencil.
    void openEditor(const std::optional<FormatTemplate>& format);
    void selectRow(const FormatTemplate& format);
    FormatEditorDialog* editor() const { return m_editor; }
    bool showingFormatEditor() const;
    const std::optional<FormatTemplate>& editingFormat() const { return m_editingFormat; }
    // Shown when the selected template cannot be applied (no formatting service).
    QLabel* formattingWarning() const { return m_warning; }

private:
    QWidget* makeRow(const FormatTemplate& format, bool custom);

    SettingsServices m_services;
    QVBoxLayout* m_list;
    QLabel* m_warning;
    QPointer<FormatEditorDialog> m_editor;
    std::optional<FormatTemplate> m_editingFormat;
};
