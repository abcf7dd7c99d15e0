#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class RecordingOverlayViewModel;

// Draws the recording overlay: a dark rounded bar, centred in its 600 x 120
// window, holding the level meter (or a check mark), the live text and the
// elapsed time. Everything it shows comes from the view model.
class RecordingOverlayView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 600;
    static constexpr int panelHeight = 120;

    explicit RecordingOverlayView(RecordingOverlayViewModel* model, QWidget* parent = nullptr);

    // What the text slot shows: the placeholder or the live text.
    QString displayedText() const;
    bool showsPlaceholder() const;
    // The bar's rectangle inside the window.
    QRectF barRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void onModelChanged();
    int textLineCount(qreal width) const;

    QPointer<RecordingOverlayViewModel> m_model;
    bool m_lastFinalized = false;
    qreal m_textOpacity = 0.5;
    QVariantAnimation m_fade;
};
