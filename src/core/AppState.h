#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// The dictation pipeline's state. The one live value is the phase of the
// DictationSession; everything else reads it.
enum class AppState { idle, pending, recording, transcribing, formatting, injecting };

namespace AppStates {
// All cases, in pipeline order.
const QList<AppState>& allCases();
QString rawValue(AppState state);
// Builds a state from its raw value; any other string (case matters) yields none.
std::optional<AppState> fromRawValue(const QString& raw);
// Shown to the user in the tray popover.
QString statusText(AppState state);
}  // namespace AppStates

Q_DECLARE_METATYPE(AppState)
