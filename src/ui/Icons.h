#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Symbols used across the windows, named as the designs name them
// ("mic.fill", "checkmark.circle.fill", ...). Each one has a freedesktop
// icon name for desktop themes and a bundled monochrome SVG (":/wendra/icons/
// <symbol>.svg") so it renders on any desktop, including a bare X server.
namespace Icons {

// Every symbol that has a bundled drawing.
QStringList symbols();
// The freedesktop icon-naming name for a symbol; empty for an unknown one.
QString freedesktopName(const QString& symbol);
// Resource path of the bundled drawing.
QString resourcePath(const QString& symbol);
bool hasBundled(const QString& symbol);

// The bundled drawing painted in one colour, `size` logical pixels square,
// sharp on the given device pixel ratio. Used where the windows give the
// symbol a colour of its own.
QPixmap tinted(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon tintedIcon(const QString& symbol, const QColor& color, int size = 16);

// The desktop theme's icon for the symbol, falling back to the bundled
// drawing in `fallbackColor`. Used for the tray icon and window icons.
QIcon themed(const QString& symbol, const QColor& fallbackColor = QColor(Qt::black));

// The application icon (theme "wendra", else the bundled one).
QIcon appIcon();

}  // namespace Icons
