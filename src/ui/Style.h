#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// Colours and type of the windows. Sizes given by the designs in points are
// used as logical pixels, so a window is as large as designed at scale 1.
namespace Style {

// The desktop's standard named colours, in their light and dark variants.
enum class Named { green, yellow, orange, red, blue, purple };
QColor named(Named which, bool dark);

// Whether a palette is a dark one (its window colour is dark).
bool isDark(const QPalette& palette);

// Text colours derived from a palette's text colour: primary, secondary
// (labels under titles) and tertiary (hints, captions).
QColor primaryText(const QPalette& palette, qreal opacity = 1.0);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor accent(const QPalette& palette);

QColor withAlpha(QColor color, qreal opacity);

// The system font at a pixel size and weight.
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// A monospaced font at a pixel size and weight.
QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// A dark palette for the windows that are always dark (overlay, chord popup).
QPalette darkPalette();

}  // namespace Style
