#pragma once

#include "speech/dictionary/DictionaryEntry.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The dictionary entry editor: from text, to text and language. Like the
// format editor it never closes itself.
class DictionaryEntryEditor : public QDialog {
    Q_OBJECT
public:
    explicit DictionaryEntryEditor(std::optional<DictionaryEntry> existingEntry, QWidget* parent = nullptr);

    std::function<void(const DictionaryEntry&)> onSave;
    std::function<void()> onCancel;

    void setFromText(const QString& text);
    void setToText(const QString& text);
    void setLanguage(const QString& code);
    QString language() const;
    bool showValidationError() const { return m_showValidationError; }
    QPushButton* saveButton() const { return m_save; }
    // "Inserts: ..." under the to text: what the correction will put in.
    QLabel* insertPreview() const { return m_preview; }
    QLabel* templateHint() const { return m_templateHint; }
    void attemptSave();
    void closeSheet() { QDialog::done(QDialog::Rejected); }

protected:
    void reject() override;

private:
    void refresh();

    std::optional<DictionaryEntry> m_existing;
    bool m_showValidationError = false;
    QLineEdit* m_from;
    QLineEdit* m_to;
    QComboBox* m_language;
    QLabel* m_fromError;
    QLabel* m_toError;
    QLabel* m_preview;
    QLabel* m_templateHint;
    QPushButton* m_save;
};
