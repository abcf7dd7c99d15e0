/*
 * Holds the words each desktop route shows while Wendra is set up. desktopSetup picks per route
 * either fixed access text (X11, none) or a guide function that the windows call with the
 * desktop's hold key. GNOME also gets a shortcut-adding action. Every Wayland guide ends with the
 * same sentence about the chords.
 */
#include "platform/DesktopSetup.h"

#include "platform/wayland/gnome/GnomeShortcuts.h"
#include "platform/wayland/wlroots/WlrootsRoute.h"

// Every route's text side by side, so that they read alike.
namespace {

// Appended last to every Wayland guide, while the X11 route instead sets chordsWork.
const QString chordsOnX11 = QStringLiteral("The Ctrl+C chords work only on X11 for now.");

// A Wayland desktop that gives Wendra a hold key through the GlobalShortcuts
// portal: where to change it, and what the desktop asks before Wendra pastes.
QString holdKeyGuide(const QString& holdKey, const QString& settingsPlace, const QString& consent)
{
    // The two-argument arg() fills %1 and %2 in one pass, so a hold key containing "%2" is not
    // filled again. settingsPlace goes straight after "keyboard settings", so it must begin with a
    // space or be empty. The consent text must end with a space before chordsOnX11.
    return QStringLiteral("Your desktop gives Wendra a hold key through its global shortcuts: hold %1 to "
                          "dictate and let go to insert the text. To use another key, change Wendra's "
                          "\"Hold to dictate\" shortcut in the desktop's keyboard settings%2. To "
                          "cancel a dictation, give a key of your own to the command \"wendra-cli ptt "
                          "cancel\" there. ")
               .arg(holdKey, settingsPlace) +
           consent + chordsOnX11;
}

QString wlrootsGuide(const QString& holdKey)
{
    // A wlroots desktop with a hold key gets no settings place and no consent sentence.
    if (!holdKey.isEmpty())
        return holdKeyGuide(holdKey, QString(), QString());
    // Without a hold key, the guide shows the sway config lines for Super+Space and Super+Escape,
    // one per line between blank lines.
    return QStringLiteral("Wayland lets no program watch the keyboard, so you choose the key in your desktop's "
                          "settings. On sway, add these lines to ~/.config/sway/config and reload it (Super+Shift+C):\n\n") +
           wlroots::swayBindings(QStringLiteral("Super+space"), QStringLiteral("Super+Escape")).join(QLatin1Char('\n')) +
           QStringLiteral("\n\nThen hold Super+Space to dictate; Super+Escape cancels. On Hyprland, river and other "
                          "wlroots desktops bind the same commands: \"wendra-cli ptt press\" when the key goes down, "
                          "\"wendra-cli ptt release\" when it comes up. ") +
           chordsOnX11;
}

QString kdeGuide(const QString& holdKey)
{
    // Plasma's hold-key guide names where its shortcut settings are and asks the user to allow
    // remote control.
    if (!holdKey.isEmpty())
        return holdKeyGuide(holdKey, QStringLiteral(" (System Settings, Shortcuts)"),
                            QStringLiteral("When Plasma asks whether Wendra may control the keyboard (remote control), "
                                           "allow it: that is how Wendra pastes. "));
    // Used when Plasma gave no hold key: dictation is a toggle, bound by hand to custom command
    // shortcuts.
    return QStringLiteral("Wayland lets no program watch the keyboard, and Plasma gave Wendra no hold key through "
                          "its global shortcuts (Plasma 5.27 and later do), so dictation is a toggle here. In System "
                          "Settings, Shortcuts, add a custom "
                          "command shortcut running \"wendra-cli ptt toggle\" (press once to start, again to insert "
                          "the text) and one running \"wendra-cli ptt cancel\". When Plasma asks whether Wendra may "
                          "control the keyboard (remote control), allow it: that is how Wendra pastes. ") +
           chordsOnX11;
}

QString gnomeGuide(const QString& holdKey)
{
    // GNOME's hold-key guide has no settings place but explains the remote-interaction prompt.
    if (!holdKey.isEmpty())
        return holdKeyGuide(holdKey, QString(),
                            QStringLiteral("When GNOME asks whether Wendra may control the keyboard, turn on \"Allow "
                                           "remote interaction\" and choose Share, otherwise Wendra leaves the text on "
                                           "the clipboard for you to paste. "));
    // This toggle text describes the same Super+Space and Super+Escape keys that addShortcuts adds
    // on this route.
    return QStringLiteral("Wayland lets no program watch the keyboard, and this GNOME gave Wendra no hold key "
                          "through its global shortcuts (GNOME 48 and later do) and runs a custom shortcut only "
                          "when its key goes down, so dictation is a toggle here: Super+Space starts it and inserts the text, "
                          "Super+Escape cancels (GNOME Settings, Keyboard, Custom Shortcuts: \"wendra-cli ptt "
                          "toggle\" and \"wendra-cli ptt cancel\"). At every login GNOME asks whether Wendra may "
                          "control the keyboard: turn on \"Allow remote interaction\" and choose Share, otherwise "
                          "Wendra leaves the text on the clipboard for you to paste. A notification shows while "
                          "Wendra listens. ") +
           chordsOnX11;
}

}  // namespace

// Fills only the fields the route uses and leaves the others at their defaults. guide and
// addShortcuts stay empty where the windows must not offer them.
DesktopSetup desktopSetup(DesktopRoute route)
{
    DesktopSetup setup;
    switch (route) {
    case DesktopRoute::x11:
        // X11 is the only route where the chords see the keyboard.
        setup.chordsWork = true;
        setup.accessText = QStringLiteral("On X11 no permission is needed, but another program may hold the "
                                          "spacebar, or the XTEST and RECORD extensions may be missing.");
        break;
    // Each guide is a plain function stored in the std::function and called later with the hold
    // key the input backend reports.
    case DesktopRoute::wlroots: setup.guide = wlrootsGuide; break;
    case DesktopRoute::kde: setup.guide = kdeGuide; break;
    case DesktopRoute::gnome:
        setup.guide = gnomeGuide;
        // The action is deferred until the user asks for it, and returns gnome::addShortcuts'
        // result: empty on success, else the error text.
        setup.addShortcuts = [] { return gnome::addShortcuts(gnome::wendraShortcuts()); };
        setup.shortcutsAdded = QStringLiteral("Added: Super+Space starts and stops dictation, Super+Escape cancels.");
        break;
    case DesktopRoute::none:
        // Shown as the keyboard step's text, since this route has no guide.
        setup.accessText = QStringLiteral("Wendra found no desktop it can work with in this session.");
        break;
    }
    return setup;
}
