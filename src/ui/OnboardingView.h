#pragma once

#include <QPointer>
#include <QWidget>

class OnboardingModel;
class QLabel;
class QProgressBar;
class QPushButton;
class SlideStack;

// The six onboarding steps, drawn from an OnboardingModel: progress
// segments, the current step's content (sliding in from the right on
// Continue), and Back / forward buttons. Buttons only call the model.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewWidth = 520;
    static constexpr int viewHeight = 480;

    explicit OnboardingView(OnboardingModel* model, QWidget* parent = nullptr);

    // Step changes slide for 0.3 s; 0 switches at once (tests, screenshots).
    void setAnimationDuration(int ms);

    QPushButton* backButton() const { return m_back; }
    QPushButton* forwardButton() const { return m_forward; }
    // Index of the step whose content is shown.
    int shownStep() const { return m_shownStep; }
    // Accent-coloured progress segments.
    int filledSegments() const;
    // The area the steps' pages are drawn in (tests compare what it shows).
    QWidget* pageArea() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void onStepChanged(int step, int direction);
    void onChanged();
    QWidget* buildStep(int step);
    QString stepKey(int step) const;
    void refreshNavigation();

    QPointer<OnboardingModel> m_model;
    QWidget* m_progress;
    SlideStack* m_stack;
    QPushButton* m_back;
    QPushButton* m_forward;
    int m_shownStep = -1;
    QString m_shownKey;
    QLabel* m_listeningLabel = nullptr;
    QLabel* m_modelProgressLabel = nullptr;
    QProgressBar* m_modelProgressBar = nullptr;
    void showModelProgress();
};
