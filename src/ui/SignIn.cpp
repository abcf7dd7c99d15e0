#include "ui/SignIn.h"

#include "settings/UserPreferences.h"

#include <QMessageBox>

namespace SignIn {

void startFromSettings(QWidget* parent)
{
    const UserPreferences& prefs = UserPreferences::shared();
    if (prefs.signInProviderUrl().isEmpty() || prefs.signInClientId().isEmpty()) {
        QMessageBox::information(parent, QStringLiteral("Sign In"),
                                 QStringLiteral("No sign-in provider is set up. Enter the provider's address and client "
                                                "ID under General \u2192 Microphone and Services, then try again."));
        return;
    }
}

}  // namespace SignIn
