/*
 * Builds and shows the onboarding window, then finishes the onboarding when the model reports
 * completion. showOnboarding creates a top-level QWidget that hosts an OnboardingView over a new
 * OnboardingModel, built from the services factory. The model is a child of that window, so
 * deleting the window also deletes the model. When the model emits completed, complete() closes
 * the window and schedules its deletion. It then runs the markCompleted and registerAtLogin hooks,
 * if set, and emits onboardingCompleted.
 */
#include "ui/OnboardingWindowController.h"

#include "settings/UserPreferences.h"
#include "ui/AutostartEntry.h"
#include "ui/Icons.h"
#include "ui/OnboardingView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

OnboardingWindowController::OnboardingWindowController(std::function<OnboardingServices()> services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    markCompleted = [] { UserPreferences::shared().setHasCompletedOnboarding(true); };
    registerAtLogin = [] { AutostartEntry::setEnabled(true); };  // a failure is ignored
}

OnboardingWindowController::~OnboardingWindowController()
{
    // The window has no parent, so the controller deletes it; if it is already gone the QPointer
    // is null and the delete does nothing.
    delete m_window.data();
}

void OnboardingWindowController::showOnboarding()
{
    // A window that is still open is only brought forward, so the user keeps their place in the
    // steps.
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // A window that was closed but not deleted is dropped here, so the new one starts again at the
    // first step.
    delete m_window.data();
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    window->setWindowTitle(QStringLiteral("Welcome to Wendra"));
    window->setWindowIcon(Icons::appIcon());
    m_model = new OnboardingModel(m_services(), window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new OnboardingView(m_model, window));
    window->setFixedSize(OnboardingView::viewWidth, OnboardingView::viewHeight);
    connect(m_model, &OnboardingModel::completed, this, &OnboardingWindowController::complete);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window in the available area, e.g. area (0, 0, 1920, 1040): center() is
        // (959, 519), minus (260, 240) gives (699, 279).
        window->move(area.center() - QPoint(OnboardingView::viewWidth / 2, OnboardingView::viewHeight / 2));
    }
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void OnboardingWindowController::complete()
{
    if (m_window) {
        m_window->close();
        // This runs from the model's completed signal, and the model is a child of this window, so
        // the deletion is deferred rather than destroying the sender while it emits.
        m_window->deleteLater();
        m_window = nullptr;
    }
    // The hooks are public and may be replaced or cleared, so each is checked before it is called.
    if (markCompleted)
        markCompleted();
    if (registerAtLogin)
        registerAtLogin();
    emit onboardingCompleted();
}
