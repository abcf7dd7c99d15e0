/*
 * Shows the recording overlay in one of two ways. Without a FloatingSurface, the view is a Qt tool
 * window that is shown and hidden directly. With a surface, the view is never shown as a window. A
 * timer running at the surface's frame rate renders it into an image and passes each frame to the
 * surface. The controller owns the view model as a QObject child and deletes the parentless view
 * itself. handleStateTransition maps application states to show, hide or the processing message.
 */
#include "ui/RecordingOverlayController.h"

#include "ui/RecordingOverlayView.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include "platform/FloatingSurface.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>

RecordingOverlayController::RecordingOverlayController(FloatingSurface* surface, QObject* parent)
    : QObject(parent), m_viewModel(new RecordingOverlayViewModel(this)), m_panel(new RecordingOverlayView(m_viewModel)),
      m_surface(surface)
{
    // A tool window the window manager leaves alone: never in the task bar,
    // never given the keyboard, clicks pass through to what is below.
    m_panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                            Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setFocusPolicy(Qt::NoFocus);
    m_panel->setWindowTitle(QStringLiteral("Wendra"));
    m_panel->move(0, 0);
    // Only the surface path creates the frame timer; in window mode m_frames stays null and
    // presentFrame is never reached.
    if (m_surface) {
        m_panel->resize(RecordingOverlayView::panelWidth, RecordingOverlayView::panelHeight);
        m_frames = new QTimer(this);
        // Example: 30 fps gives 1000 / 30 = 33 ms per frame; a rate of 0 or less is raised to 1,
        // giving one frame a second.
        m_frames->setInterval(1000 / qMax(1, m_surface->framesPerSecond()));
        connect(m_frames, &QTimer::timeout, this, &RecordingOverlayController::presentFrame);
    }
}

void RecordingOverlayController::presentFrame()
{
    QImage image(m_panel->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared to fully transparent before the view
    // draws its translucent bar onto it.
    image.fill(Qt::transparent);
    m_panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The surface gets the margin so it can place the image itself, since the panel's geometry is
    // not used on that path.
    m_surface->present(image, bottomMargin);
}

RecordingOverlayController::~RecordingOverlayController()
{
    delete m_panel;
}

QWidget* RecordingOverlayController::panel() const
{
    return m_panel;
}

QRect RecordingOverlayController::frameFor(const QRect& area)
{
    const int w = RecordingOverlayView::panelWidth;
    const int h = RecordingOverlayView::panelHeight;
    // Qt's y grows downwards: the window's bottom edge sits 80 px above the
    // bottom of the area.
    const int x = area.x() + area.width() / 2 - w / 2;
    // Example: for area (0, 0, 1920, 1040) the top edge is 1040 - 80 - panelHeight, so the bottom
    // edge lands at y = 960.
    const int y = area.y() + area.height() - bottomMargin - h;
    return QRect(x, y, w, h);
}

void RecordingOverlayController::showOverlay()
{
    // Without a primary screen the panel keeps its previous geometry.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_panel->setGeometry(frameFor(screen->availableGeometry()));
    m_viewModel->startRecording();
    if (m_surface) {
        // The first frame goes out at once rather than one timer interval later.
        presentFrame();
        m_frames->start();
        return;
    }
    m_panel->show();
    m_panel->raise();
    m_panel->update();
}

void RecordingOverlayController::hideOverlay()
{
    m_viewModel->stopRecording();
    m_viewModel->setIsDownloading(false);
    if (m_surface) {
        m_frames->stop();
        m_surface->hide();
        return;
    }
    m_panel->hide();
}

bool RecordingOverlayController::isOverlayVisible() const
{
    return m_surface ? m_surface->isShown() : m_panel->isVisible();
}

void RecordingOverlayController::handleStateTransition(AppState state)
{
    // Every state other than recording and idle leaves the overlay as it is and passes the state
    // to the view model to describe.
    if (state == AppState::recording)
        showOverlay();
    else if (state == AppState::idle)
        hideOverlay();
    else
        m_viewModel->showProcessing(state);
}
