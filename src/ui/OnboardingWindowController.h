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
    // `services` builds what each new window runs on.
    explicit OnboardingWindowController(std::function<OnboardingServices()> services, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Raises the visible window, or builds a fresh one at the first step.
    void showOnboarding();
    QWidget* window() const { return m_window; }
    OnboardingModel* model() const { return m_model; }

    // Completion steps after the window closed. Defaults: set the
    // preference hasCompletedOnboarding; write the autostart entry.
    std::function<void()> markCompleted;
    std::function<void()> registerAtLogin;

signals:
    void onboardingCompleted();

private:
    void complete();

    std::function<OnboardingServices()> m_services;
    QPointer<QWidget> m_window;
    QPointer<OnboardingModel> m_model;
};
