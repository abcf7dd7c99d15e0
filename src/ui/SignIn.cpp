/*
 * Starts sign-in from the Account tab. It first checks that a provider address and a client id are
 * stored. In builds with WENDRA_HAVE_NETWORKAUTH, it then runs an OidcSignIn flow and hands the
 * identity to AuthService, or shows the failure message in a warning box.
 */
#include "ui/SignIn.h"

#include "settings/AuthService.h"
#include "settings/UserPreferences.h"
#ifdef WENDRA_HAVE_NETWORKAUTH
#include "ui/OidcSignIn.h"
#endif

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace SignIn {

void startFromSettings(QWidget* parent)
{
    const UserPreferences& prefs = UserPreferences::shared();
    // Both the address and the client id are required; if either is empty, the function stops here
    // with a hint.
    if (prefs.signInProviderUrl().isEmpty() || prefs.signInClientId().isEmpty()) {
        QMessageBox::information(parent, QStringLiteral("Sign In"),
                                 QStringLiteral("No sign-in provider is set up. Enter the provider's address and client "
                                                "ID under General \u2192 Microphone and Services, then try again."));
        return;
    }
#ifndef WENDRA_HAVE_NETWORKAUTH
    QMessageBox::information(parent, QStringLiteral("Sign In"),
                             QStringLiteral("This build of Wendra was made without sign-in support (Qt NetworkAuth)."));
#else
    // One sign-in at a time; a second click while the browser is open does nothing.
    static QPointer<OidcSignIn> running;
    if (running && running->isRunning())
        return;
    OidcSignIn::Config config;
    config.provider = QUrl(prefs.signInProviderUrl());
    config.clientId = prefs.signInClientId();
    // The flow is parented to qApp, so it does not depend on the settings window; each outcome
    // schedules its deletion.
    auto* flow = new OidcSignIn(config, qApp);
    running = flow;
    // The guard means the warning box gets a null parent if the settings window is gone by the
    // time the flow fails.
    QPointer<QWidget> window(parent);
    QObject::connect(flow, &OidcSignIn::succeeded, flow, [flow](const OidcSignIn::Identity& identity) {
        // Sets the user first and the signed-in flag last.
        AuthService::shared().completeSignIn(identity.user, identity.displayName);
        flow->deleteLater();
    });
    QObject::connect(flow, &OidcSignIn::failed, flow, [flow, window](const QString& message) {
        QMessageBox::warning(window, QStringLiteral("Sign In"), message);
        flow->deleteLater();
    });
    flow->start();
#endif
}

}  // namespace SignIn
