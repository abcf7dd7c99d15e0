/*
 * Shows the tray view in a frameless Qt::Popup window of fixed width, with the view centred
 * between two stretches. The height follows the view's size hint, is at least popoverHeight, and
 * is capped to the screen's available area. showAt records the icon rectangle, the pointer and
 * that area, and fitContent and placement reuse them when the content changes height while the
 * pop-up is open. toggle, closePopover and hideEvent share a timer that lets the icon click
 * arriving just after Qt closes the pop-up be ignored.
 */
#include "ui/TrayPopover.h"

#include "ui/Style.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>

TrayPopover::TrayPopover(MenuBarServices services, QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setFixedWidth(popoverWidth);
    setWindowTitle(QStringLiteral("Wendra"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new MenuBarView(services, this);
    layout->addStretch(1);
    layout->addWidget(m_view);
    layout->addStretch(1);
    connect(m_view, &MenuBarView::closeRequested, this, &TrayPopover::closePopover);
    fitContent();
}

int TrayPopover::contentHeight() const
{
    // The view's hint wins only when it is taller: a hint of 520 gives 520, and a hint of 300
    // gives 400.
    return qMax(popoverHeight, m_view->sizeHint().height());
}

void TrayPopover::fitContent()
{
    // Five long recent entries need more than the usual height: the pop-up
    // grows (up to the screen's height) rather than squeezing the rows
    // until their texts and times lie on top of each other.
    int height = contentHeight();
    // Before the first showAt the area is invalid and the height is not capped; for a 700-high
    // area, a content height of 900 becomes 692.
    if (m_area.isValid())
        height = qMin(height, m_area.height() - 8);
    // Skips setting an unchanged fixed height, which would request another layout pass and bring
    // this method back.
    if (height == this->height() && minimumHeight() == height)
        return;
    setFixedHeight(height);
    // Re-places an open pop-up, so one shown above the icon keeps its bottom edge next to the icon
    // as it grows.
    if (isVisible())
        move(placement(m_icon, m_pointer, m_area, height));
}

bool TrayPopover::event(QEvent* event)
{
    // The base class runs first, so the layout has handled the request before the new size hint is
    // read.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitContent();
    return handled;
}

QPoint TrayPopover::placement(const QRect& icon, QPoint pointer, const QRect& area, int height)
{
    QPoint anchor;
    bool below = true;
    if (icon.isValid() && !icon.isEmpty()) {
        // An icon in the upper half of the area opens the pop-up below it; otherwise it opens
        // above.
        below = icon.center().y() < area.center().y();
        const int middle = icon.x() + icon.width() / 2;
        anchor = below ? QPoint(middle, icon.y() + icon.height()) : QPoint(middle, icon.y());
    } else {
        below = pointer.y() < area.center().y();
        anchor = pointer;
    }
    int x = anchor.x() - popoverWidth / 2;
    // The gap is 4 px from an icon and 8 px from the pointer. An icon at (1000, 0), 24 by 24,
    // gives x 1012 - 160 = 852 and y 24 + 4 = 28.
    int y = below ? anchor.y() + (icon.isEmpty() ? 8 : 4) : anchor.y() - height - (icon.isEmpty() ? 8 : 4);
    if (area.isValid()) {
        // QRect::right() is left + width - 1, hence the + 1; the pop-up stays 4 px inside each
        // edge.
        x = qBound(area.left() + 4, x, area.right() + 1 - popoverWidth - 4);
        y = qBound(area.top() + 4, y, area.bottom() + 1 - height - 4);
    }
    return {x, y};
}

void TrayPopover::showAt(const QRect& iconGeometry)
{
    const QPoint pointer = QCursor::pos();
    // The screen is taken from the icon when there is one, otherwise from the pointer, with the
    // primary screen as fallback.
    QScreen* screen = iconGeometry.isEmpty() ? QGuiApplication::screenAt(pointer)
                                             : QGuiApplication::screenAt(iconGeometry.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_icon = iconGeometry;
    m_pointer = pointer;
    // With no screen at all the area stays invalid, so neither the height nor the position is
    // clamped.
    m_area = screen ? screen->availableGeometry() : QRect();
    fitContent();
    // Uses the height fitContent has just fixed, not the default height.
    move(placement(iconGeometry, pointer, m_area, height()));
    show();
    raise();
    activateWindow();
}

void TrayPopover::toggle(const QRect& iconGeometry)
{
    if (isVisible()) {
        // hide() starts the timer through hideEvent; invalidating it afterwards keeps a deliberate
        // close from swallowing the next toggle.
        closePopover();
        return;
    }
    // The click on the icon that closed the pop-up arrives here afterwards.
    if (m_sinceHidden.isValid() && m_sinceHidden.elapsed() < 300) {
        m_sinceHidden.invalidate();
        return;
    }
    showAt(iconGeometry);
}

void TrayPopover::closePopover()
{
    hide();
    m_sinceHidden.invalidate();
}

void TrayPopover::hideEvent(QHideEvent* event)
{
    // Started on every hide, including Qt closing the popup on a click outside it.
    m_sinceHidden.start();
    QWidget::hideEvent(event);
}

void TrayPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(Style::primaryText(palette(), 0.15));
    // The rectangle is shrunk by one pixel because the pen's right and bottom edges would
    // otherwise fall outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
