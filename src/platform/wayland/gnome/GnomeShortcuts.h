#pragma once

#include <QString>
#include <QStringList>

// GNOME custom keyboard shortcuts (Settings > Keyboard > Custom Shortcuts),
// written through gsettings when the user agrees in the onboarding. GNOME
// runs their command on the key press only, so dictation is a toggle there:
// one shortcut starts and stops (`wendra-cli ptt toggle`), another cancels.
namespace gnome {

inline const QString kSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
inline const QString kEntrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
inline const QString kToggleEntry = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/wendra-toggle/");
inline const QString kCancelEntry = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/wendra-cancel/");

struct Shortcut {
    QString entry;    // the settings path of the entry
    QString name;     // what GNOME's settings list shows
    QString command;
    QString binding;  // GNOME's accelerator syntax, e.g. "<Super>space"
};

// The two entries Wendra adds, for the given keys.
QList<Shortcut> wendraShortcuts(const QString& toggleBinding = QStringLiteral("<Super>space"),
                                const QString& cancelBinding = QStringLiteral("<Super>Escape"),
                                const QString& cli = QStringLiteral("wendra-cli"));

// gsettings' text for a list of strings, and back ("@as []" included).
QString formatPathList(const QStringList& paths);
QStringList parsePathList(const QString& text);

// Adds (or updates) the entries, keeping the user's other custom shortcuts.
// Empty on success; otherwise what went wrong, in the user's words.
QString addShortcuts(const QList<Shortcut>& shortcuts);

}  // namespace gnome
