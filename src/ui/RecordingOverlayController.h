#pragma once

#include "core/AppState.h"

#include <QObject>
#include <QRect>
#include <optional>

class FloatingSurface;
class QTimer;
class RecordingOverlayView;
class RecordingOverlayViewModel;

// Owns the recording overlay window: frameless, translucent, above other
// windows, never focused and transparent to the mouse. Main thread only.
class RecordingOverlayController : public QObject {
    Q_OBJECT
public:
    // Where Qt cannot place a window that never takes focus (Wayland), the
    // desktop platform brings a `surface` of its own: the overlay then draws
    // its view into an image for it, frame by frame, instead of showing a
    // window. Not owned; it outlives the controller. None: a Qt tool window.
    explicit RecordingOverlayController(FloatingSurface* surface = nullptr, QObject* parent = nullptr);
    ~RecordingOverlayController() override;

    RecordingOverlayViewModel* overlayViewModel() const { return m_viewModel; }
    QWidget* panel() const;

    // Places the window 80 px above the bottom of the primary screen's
    // available area, centred, restarts the view model's recording state and
    // shows the window without activating it.
    void showOverlay();
    // Stops the view model's counter, clears its downloading flag and takes
    // the window off the screen.
    void hideOverlay();
    bool isOverlayVisible() const;

    // The state reaction of the application controller: `recording` shows,
    // `idle` hides; after the release (`transcribing`, `formatting`) the
    // overlay stops its counter and says what is being done.
    void handleStateTransition(AppState state);

    // Where the window goes for an available screen area (Qt coordinates).
    static QRect frameFor(const QRect& availableArea);
    // The bottom edge's distance from the bottom of the screen.
    static constexpr int bottomMargin = 80;

private:
    void presentFrame();

    RecordingOverlayViewModel* m_viewModel;
    RecordingOverlayView* m_panel;
    FloatingSurface* m_surface;
    QTimer* m_frames = nullptr;
};
