#pragma once

#include "ui/OnboardingModel.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

// Owns the onboarding window ("Welcome to Wendra", 520 x 480, above other
// windows). Finishing it records the completion and starts Wendra at login.
class OnboardingWindowController : public QObject {
    Q_OBJECT
public:
    explicit OnboardingWindowController(QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Raises the visible window, or builds a fresh one at the first step.
    void showOnboarding();
    QWidget* window() const { return m_window; }
    OnboardingModel* model() const { return m_model; }

    // What the window is built with; defaults to the application's services.
    std::function<OnboardingServices()> services;
    // Completion steps after the window closed. Defaults: set the
    // preference hasCompletedOnboarding; write the autostart entry.
    std::function<void()> markCompleted;
    std::function<void()> registerAtLogin;

signals:
    void onboardingCompleted();

private:
    void complete();

    QPointer<QWidget> m_window;
    QPointer<OnboardingModel> m_model;
};
