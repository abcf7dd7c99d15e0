#pragma once

#include "output/FormatTemplate.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

// The format editor: name, system prompt with starter prompts, and a live
// preview of the prompt resolved on a sample transcript. It never closes
// itself: onSave receives the finished template, onCancel the cancel, and the
// caller closes the dialog.
class FormatEditorDialog : public QDialog {
    Q_OBJECT
public:
    explicit FormatEditorDialog(std::optional<FormatTemplate> existingFormat, QWidget* parent = nullptr);

    std::function<void(const FormatTemplate&)> onSave;
    std::function<void()> onCancel;

    const std::optional<FormatTemplate>& existingFormat() const { return m_existing; }
    QString name() const;
    QString systemPrompt() const;
    void setName(const QString& name);
    void setSystemPrompt(const QString& prompt);
    // Fills name and prompt from the starter at `index` of the menu.
    void chooseStarter(int index);
    bool showValidationError() const { return m_showValidationError; }

    // Closes the dialog (for the caller, after onSave or onCancel).
    void closeSheet() { QDialog::done(QDialog::Rejected); }

    // Save button: builds the template or shows the validation messages.
    void attemptSave();

    // For tests and screenshots.
    QPushButton* saveButton() const { return m_save; }
    QToolButton* starterMenuButton() const { return m_starters; }
    QString previewText() const;
    bool appendNoteVisible() const;

protected:
    void reject() override;

private:
    void refresh();

    std::optional<FormatTemplate> m_existing;
    bool m_showValidationError = false;
    QLineEdit* m_name;
    QPlainTextEdit* m_prompt;
    QLabel* m_nameError;
    QLabel* m_promptError;
    QToolButton* m_starters = nullptr;
    QLabel* m_preview;
    QWidget* m_appendNote;
    QPushButton* m_save;
};
