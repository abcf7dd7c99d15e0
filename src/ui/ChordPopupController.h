#pragma once

#include "input/InputBackend.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class ChordPopupView;
class ChordPopupViewModel;

// Owns the chord popup window: frameless, above other windows, never
// activated, so the application the text was copied from keeps the keyboard
// and Replace pastes into it. Main thread only.
class ChordPopupController : public QObject {
    Q_OBJECT
public:
    explicit ChordPopupController(QObject* parent = nullptr);
    ~ChordPopupController() override;

    ChordPopupViewModel* viewModel() const { return m_viewModel; }
    ChordPopupView* panel() const { return m_panel; }

    // Places the popup by the pointer at `point` (global Qt coordinates),
    // sets the title and the working state, and shows it without activating.
    void show(QPoint point, const QString& actionName);

    // Copy: result to the clipboard, popup hidden and reset. Nothing when
    // there is no result.
    void copyResult();
    // Replace: popup hidden and reset, then after replaceDelayMs the result
    // is handed to replaceHook (the text injector). Nothing without a result.
    void replaceResult();
    // Hide and reset.
    void dismiss();

    // The popup's keys work while it shows a result: C copies, R replaces.
    bool takesKeys() const;
    void handleKey(InputKey key);

    // The key monitor's two hooks.
    bool isChordPopupVisible() const;
    void dismissChordPopup() { dismiss(); }
    // The pipeline's cancel step: hide and reset only when on screen.
    void dismissIfVisible();

    // Pastes the kept result into the focused application. Wired by the app
    // to the text injector.
    std::function<void(const QString&)> replaceHook;
    int replaceDelayMs = 100;

    // The area the popup is kept inside for a pointer position; defaults to
    // the available area of the screen under the pointer (else the primary).
    std::function<std::optional<QRect>(QPoint)> availableArea;

signals:
    // The popup appeared or went away (the key monitor holds Escape only
    // while it is on screen).
    void visibilityChanged(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ChordPopupViewModel* m_viewModel;
    ChordPopupView* m_panel;
};
