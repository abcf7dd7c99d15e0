#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class ChordPopupViewModel;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QAbstractButton;

// Draws the chord popup: a dark rounded panel with the action's title (and
// language pickers for translate), a spinner while the action runs, the
// result text, and Copy / Replace buttons with their keys ("[C] Copy",
// "[R] Replace") where the keys work. Buttons only forward to the actions
// the owner installs.
class ChordPopupView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 360;
    static constexpr int panelHeight = 280;

    explicit ChordPopupView(ChordPopupViewModel* model, QWidget* parent = nullptr);

    std::function<void()> onCopy;
    std::function<void()> onReplace;
    std::function<void()> onDismiss;
    std::function<void()> onSettings;

    // For tests and screenshots.
    QAbstractButton* copyButton() const { return m_copy; }
    QAbstractButton* replaceButton() const { return m_replace; }
    // The bracketed key hints of Copy and Replace: shown only where those
    // keys reach the popup (the owner says so; default shown).
    void setShowsKeyHints(bool shows);
    bool showsKeyHints() const { return m_showsKeyHints; }
    // "[C]" of Copy, "[R]" of Replace; empty while hidden.
    QString keyHint(QAbstractButton* button) const;
    QAbstractButton* closeButton() const { return m_close; }
    QComboBox* fromPicker() const { return m_from; }
    QComboBox* toPicker() const { return m_to; }
    QLabel* messageLabel() const { return m_message; }
    QAbstractButton* openSettingsButton() const { return m_openSettings; }
    // 0 processing, 1 no result, 2 result.
    int currentPage() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    QPointer<ChordPopupViewModel> m_model;
    QLabel* m_title;
    QWidget* m_pickers;
    QComboBox* m_from;
    QComboBox* m_to;
    QAbstractButton* m_settings;
    QAbstractButton* m_close;
    QStackedWidget* m_pages;
    QPlainTextEdit* m_result;
    QLabel* m_message;
    QAbstractButton* m_openSettings;
    QAbstractButton* m_copy;
    QAbstractButton* m_replace;
    bool m_showsKeyHints = true;
};
