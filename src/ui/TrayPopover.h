#pragma once

#include "ui/MenuBarView.h"

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

// The popover of the tray icon: a frameless pop-up 320 wide and 400 high (or
// as high as its content needs, within the screen) holding the tray view,
// opened under the tray icon and closed by a click elsewhere or a second
// click on the icon.
class TrayPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 320;
    static constexpr int popoverHeight = 400;

    explicit TrayPopover(MenuBarServices services, QWidget* parent = nullptr);

    MenuBarView* view() const { return m_view; }

    // Opens under the icon's rectangle (global coordinates), or by the
    // pointer when the tray gives none. A toggle that comes right after the
    // pop-up closed because of a click (the click on the icon itself) only
    // leaves it closed.
    void toggle(const QRect& iconGeometry);
    void showAt(const QRect& iconGeometry);
    void closePopover();
    bool isShown() const { return isVisible(); }

    // Top-left corner for an icon rectangle (empty: the pointer at `pointer`)
    // inside a screen's available area: centred under the icon, or above it
    // when the icon sits in the lower half, kept 4 px inside the area.
    static QPoint placement(const QRect& iconGeometry, QPoint pointer, const QRect& availableArea,
                            int height = popoverHeight);

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    int contentHeight() const;
    void fitContent();

    MenuBarView* m_view;
    QRect m_icon;
    QPoint m_pointer;
    QRect m_area;
    QElapsedTimer m_sinceHidden;
};
