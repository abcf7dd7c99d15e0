#pragma once

#include "platform/SessionRoute.h"

#include <QString>
#include <functional>

// What a desktop route tells the user while Wendra is set up, in the
// user's words, and the route's facts the windows need. The route fills it
// (desktopSetup); the onboarding and the settings only show it, so no window
// knows one route from another.
struct DesktopSetup {
    // Whether the Ctrl+C chords see the keyboard here (X11 only for now).
    bool chordsWork = false;
    // The keyboard step's text where the route needs no guide (X11, no
    // desktop); the guide takes its place where there is one.
    QString accessText;
    // How dictation is started here: with the hold key the desktop gives
    // Wendra through its global shortcuts (in the desktop's words), or with
    // the route's own way when `holdKey` is empty. None on X11, where the
    // spacebar needs no setting up.
    std::function<QString(const QString& holdKey)> guide;
    // Adds the desktop's custom shortcuts for the route's own way (GNOME):
    // empty on success, else what went wrong. None where the route has none
    // to add. `shortcutsAdded` says what was added.
    std::function<QString()> addShortcuts;
    QString shortcutsAdded;
};

DesktopSetup desktopSetup(DesktopRoute route);
