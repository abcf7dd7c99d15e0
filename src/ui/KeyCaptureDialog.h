#pragma once

#include "input/KeyText.h"
#include "settings/ChordShortcut.h"

#include <QDialog>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QKeyEvent;
class RoundedBox;

// Takes the keyboard focus and reports each key press as its characters
// without modifiers, in upper case.
class KeyCaptureView : public QWidget {
    Q_OBJECT
public:
    // `baseText`: the desktop's keyboard map (X11); empty where it has none.
    explicit KeyCaptureView(keytext::Provider baseText, QWidget* parent = nullptr);
    std::function<void(const QString&)> onKeyPress;

    // The characters of a key press as if no modifier were held: through
    // the keyboard map where the desktop gives one (X11), else from the key
    // code for letters and digits and from the event's text for the rest.
    static QString unmodifiedText(const QKeyEvent& event, const keytext::Provider& baseText);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent*) override;

private:
    keytext::Provider m_baseText;
};

// "Remap <action>": waits for one key and offers it as the chord's second key.
class KeyCaptureDialog : public QDialog {
    Q_OBJECT
public:
    // `baseText` as for KeyCaptureView.
    explicit KeyCaptureDialog(const ChordShortcut& shortcut, keytext::Provider baseText = {}, QWidget* parent = nullptr);

    std::function<void(const QString&)> onSave;
    std::function<void()> onCancel;

    QString capturedKey() const { return m_capturedKey; }
    bool waiting() const { return m_waiting; }
    // The capture view's report of a key press.
    void keyPressed(const QString& key);
    QPushButton* saveButton() const { return m_save; }
    KeyCaptureView* captureView() const { return m_capture; }
    void closeSheet() { QDialog::done(QDialog::Rejected); }

protected:
    void reject() override;

private:
    void refresh();

    ChordShortcut m_shortcut;
    QString m_capturedKey;
    bool m_waiting = true;
    RoundedBox* m_box;
    QLabel* m_waitingLabel;
    QLabel* m_keyLabel;
    KeyCaptureView* m_capture;
    QPushButton* m_save;
};
