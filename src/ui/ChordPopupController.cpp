/*
 * Drives a floating popup that shows an action's result near a point on screen. show places the
 * panel and sets the view model to processing. The panel's copy, replace, dismiss and settings
 * callbacks come back into this controller, which hides the panel and resets or dismisses the view
 * model. An event filter on the whole application reports the panel's show and hide through
 * visibilityChanged, and closes the panel on left clicks in this application's other windows.
 */
#include "ui/ChordPopupController.h"

#include "core/NotificationCenter.h"
#include "ui/ChordPopupView.h"
#include "ui/SettingsWindow.h"
#include "ui/models/ChordPopupViewModel.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

ChordPopupController::ChordPopupController(QObject* parent)
    : QObject(parent), m_viewModel(new ChordPopupViewModel(this)), m_panel(new ChordPopupView(m_viewModel))
{
    // These flags, together with WA_ShowWithoutActivating, keep the panel on top without it taking
    // keyboard focus when shown.
    m_panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setFocusPolicy(Qt::NoFocus);
    m_panel->setWindowTitle(QStringLiteral("Wendra"));
    m_panel->move(0, 0);

    // The callbacks hold a QPointer, so one that fires after the controller is gone does nothing.
    QPointer<ChordPopupController> self(this);
    m_panel->onCopy = [self] {
        if (self)
            self->copyResult();
    };
    m_panel->onReplace = [self] {
        if (self)
            self->replaceResult();
    };
    m_panel->onDismiss = [self] {
        if (self)
            self->dismiss();
    };
    m_panel->onSettings = [self] {
        // The settings window opens where the popup stood, at the tab the
        // popup's message names; the popup's work is done.
        QVariantMap info;
        if (self) {
            if (const auto tab = SettingsView::tabNamedIn(self->m_viewModel->message()))
                info.insert(Notifications::tabKey, SettingsView::tabTitle(*tab));
            self->dismiss();
        }
        // This is posted even when the controller is gone, in which case info names no tab.
        NotificationCenter::shared().post(Notifications::openSettings, info);
    };

    // The default area is the available geometry of the screen under the point, or of the primary
    // screen when none is there; it is empty when there is no screen at all.
    availableArea = [](QPoint p) -> std::optional<QRect> {
        QScreen* screen = QGuiApplication::screenAt(p);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::nullopt;
        return screen->availableGeometry();
    };

    // Clicks in this application's other windows, outside the popup, close it.
    qApp->installEventFilter(this);
}

ChordPopupController::~ChordPopupController()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The view model is a QObject child and is deleted only after this body runs, so it outlives
    // the panel built on it.
    delete m_panel;
}

void ChordPopupController::show(QPoint point, const QString& actionName)
{
    // Without an availableArea function, placement gets no area.
    const std::optional<QRect> area = availableArea ? availableArea(point) : std::nullopt;
    m_panel->move(ChordPopupViewModel::placement(point, area));
    m_viewModel->setActionName(actionName);
    m_viewModel->setIsProcessing(true);
    m_panel->show();
    m_panel->raise();
}

void ChordPopupController::copyResult()
{
    const QString text = m_viewModel->resultText();
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    m_panel->hide();
    m_viewModel->reset();
}

void ChordPopupController::replaceResult()
{
    const QString text = m_viewModel->resultText();
    if (text.isEmpty())
        return;
    // The panel is hidden and the view model reset first, so the text is captured by value. The
    // hook runs replaceDelayMs later, after the panel is gone, and not at all if the controller
    // was destroyed in the meantime.
    m_panel->hide();
    m_viewModel->reset();
    QPointer<ChordPopupController> self(this);
    QTimer::singleShot(replaceDelayMs, this, [self, text] {
        if (self && !text.isEmpty() && self->replaceHook)
            self->replaceHook(text);
    });
}

void ChordPopupController::dismiss()
{
    m_panel->hide();
    m_viewModel->dismiss();  // a request still running for it is cancelled
}

bool ChordPopupController::takesKeys() const
{
    // While a request is still processing, c and r are not taken.
    return m_panel->isVisible() && m_viewModel->hasResult();
}

void ChordPopupController::handleKey(InputKey key)
{
    if (!takesKeys())
        return;
    if (key == InputKey::c)
        copyResult();
    else if (key == InputKey::r)
        replaceResult();
}

bool ChordPopupController::isChordPopupVisible() const
{
    return m_panel->isVisible();
}

void ChordPopupController::dismissIfVisible()
{
    if (m_panel->isVisible())
        dismiss();
}

bool ChordPopupController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        emit visibilityChanged(event->type() == QEvent::Show);
        // Show and Hide are reported but not consumed.
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress || !m_panel->isVisible())
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Each press reaches its top-level window first: look at it there, once.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window)
        return false;
    // QWidget::find returns null for a window that no widget owns, and then the loop below checks
    // nothing.
    QWidget* widget = QWidget::find(window->winId());
    // The popup itself and its own pop-ups (the language menus) keep it open.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w == m_panel)
            return false;
    // The global cursor position stands in for the press point; a press inside the panel's frame
    // keeps it open.
    if (!m_panel->frameGeometry().contains(QCursor::pos()))
        dismiss();
    // The press is never consumed, so it still reaches the window that was clicked.
    return false;
}
