#pragma once

#include <QImage>

// A surface above every window that never takes the keyboard or the mouse:
// how the recording overlay reaches the screen where Qt's own windows cannot
// do that (Wayland). The overlay draws itself into `image` (device pixels,
// premultiplied ARGB) and the surface places it centred, `bottomMargin`
// logical pixels above the bottom of the screen. Without a platform surface
// the overlay is a Qt tool window (X11). Main thread only.
class FloatingSurface {
public:
    virtual ~FloatingSurface() = default;

    // Shows the image, or replaces the one shown.
    virtual void present(const QImage& image, int bottomMargin) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
    // Frames per second worth drawing (a notification: about none).
    virtual int framesPerSecond() const { return 30; }
};
