#pragma once

#include "platform/FloatingSurface.h"

#include <QObject>

// The recording state as a desktop notification, where no program may put
// a window above the others without taking focus (GNOME on Wayland): shown
// while recording, withdrawn when it ends. The image is not used.
class NotificationSurface : public QObject, public FloatingSurface {
    Q_OBJECT
public:
    explicit NotificationSurface(QString body, QObject* parent = nullptr);
    // For the next time it is shown.
    void setBody(QString body) { m_body = std::move(body); }

    void present(const QImage& image, int bottomMargin) override;
    void hide() override;
    bool isShown() const override { return m_shown; }
    int framesPerSecond() const override { return 1; }

private:
    QString m_body;
    uint m_id = 0;
    bool m_shown = false;
};
