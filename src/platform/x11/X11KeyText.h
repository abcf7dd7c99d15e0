#pragma once

#include <QString>

// The text of an X key code at the keyboard's current layout with no
// modifier, read from the X server's keyboard map through Qt's own
// connection. Empty when the application is not on X11.
QString x11BaseText(quint32 keycode);
