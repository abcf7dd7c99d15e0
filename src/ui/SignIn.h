#pragma once

class QWidget;

namespace SignIn {
// The Account tab's button: starts signing in with the provider set in the
// preferences, or says that none is set.
void startFromSettings(QWidget* parent);
}  // namespace SignIn
