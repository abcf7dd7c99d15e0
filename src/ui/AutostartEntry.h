#pragma once

#include <QString>

// Starting Wendra at login, the freedesktop way: an autostart entry
// "wendra.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart).
namespace AutostartEntry {

// $XDG_CONFIG_HOME/autostart/wendra.desktop.
QString filePath();

// Whether the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
bool isEnabled();

// Writes the entry, starting `executable` (default: this program), or
// removes it. Returns false when the file could not be written or removed.
bool setEnabled(bool enabled, const QString& executable = QString());

// The entry's text for an executable; the path is quoted for the Exec key.
QString entryText(const QString& executable);
QString quotedExec(const QString& path);

}  // namespace AutostartEntry
