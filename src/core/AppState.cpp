/*
 * Maps each AppState to its raw name, which is the text the control interface replies with, and to
 * the status text shown to the user. fromRawValue inverts rawValue by searching allCases.
 */
#include "core/AppState.h"

namespace AppStates {

const QList<AppState>& allCases()
{
    // fromRawValue can only find states listed here, so a new enum value must be added to this
    // list too.
    static const QList<AppState> cases{AppState::idle,         AppState::pending,    AppState::recording,
                                       AppState::transcribing, AppState::formatting, AppState::injecting};
    return cases;
}

QString rawValue(AppState state)
{
    switch (state) {
    case AppState::idle: return QStringLiteral("idle");
    case AppState::pending: return QStringLiteral("pending");
    case AppState::recording: return QStringLiteral("recording");
    case AppState::transcribing: return QStringLiteral("transcribing");
    case AppState::formatting: return QStringLiteral("formatting");
    case AppState::injecting: return QStringLiteral("injecting");
    }
    // Reached only for a value outside the enum, such as one made by a cast.
    return {};
}

std::optional<AppState> fromRawValue(const QString& raw)
{
    // Case-sensitive linear scan over the six states: "Idle" or "" yields none.
    for (AppState s : allCases())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString statusText(AppState state)
{
    switch (state) {
    case AppState::idle: return QStringLiteral("Ready");
    case AppState::pending: return QStringLiteral("Hold spacebar\u2026");
    case AppState::recording: return QStringLiteral("Listening\u2026");
    case AppState::transcribing: return QStringLiteral("Transcribing\u2026");
    case AppState::formatting: return QStringLiteral("Formatting\u2026");
    case AppState::injecting: return QStringLiteral("Inserting text\u2026");
    }
    return {};
}

}  // namespace AppStates
