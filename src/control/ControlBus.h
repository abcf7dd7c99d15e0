#pragma once

#include <QString>

// Where the running Wendra answers on the user's session bus. The name is
// owned by at most one process: whoever holds it is "the running Wendra".
namespace controlbus {
inline const QString serviceName = QStringLiteral("io.github.wendra.Wendra");
inline const QString objectPath = QStringLiteral("/io/github/wendra/Wendra");
inline const QString interfaceName = QStringLiteral("io.github.wendra.Wendra");
}  // namespace controlbus
