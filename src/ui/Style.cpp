/*
 * Maps the named colours to their light and dark variants, derives text colours from a palette's
 * window text colour by scaling its alpha, builds fonts at a pixel size from either the
 * application font or the fixed-width system font, and assembles one fixed dark palette. isDark
 * splits palettes at a window lightness of 0.5, and secondaryText and tertiaryText pick their
 * opacity from that split. darkPalette reuses withAlpha and named, so its disabled text and
 * highlight follow the same rules as the rest of the windows.
 */
#include "ui/Style.h"

#include <QApplication>
#include <QFontDatabase>

namespace Style {

QColor named(Named which, bool dark)
{
    switch (which) {
    case Named::green: return dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x28, 0xCD, 0x41);
    case Named::yellow: return dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xFF, 0xCC, 0x00);
    case Named::orange: return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
    case Named::red: return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    case Named::blue: return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    case Named::purple: return dark ? QColor(0xBF, 0x5A, 0xF2) : QColor(0xAF, 0x52, 0xDE);
    }
    // Every enumerator returns inside the switch; only a value outside the enum reaches this line
    // and gets an invalid QColor.
    return {};
}

bool isDark(const QPalette& palette)
{
    // Uses HSL lightness from 0 to 1: the dark palette's window, with all channels at 0x1E
    // (30/255), gives about 0.12 and counts as dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor withAlpha(QColor color, qreal opacity)
{
    // Scales the colour's existing alpha rather than replacing it, so a colour already at 0.5
    // alpha, given opacity 0.5, ends at 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor primaryText(const QPalette& palette, qreal opacity)
{
    return withAlpha(palette.color(QPalette::WindowText), opacity);
}

QColor secondaryText(const QPalette& palette)
{
    // For example, white text in a dark palette comes out at alpha 0.55, and black text in a light
    // palette at 0.5.
    return primaryText(palette, isDark(palette) ? 0.55 : 0.5);
}

QColor tertiaryText(const QPalette& palette)
{
    return primaryText(palette, isDark(palette) ? 0.25 : 0.26);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QFont font(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // Pixel sizes are integers, so a fractional design size is rounded: 12.5 becomes 13.
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    return f;
}

QFont monoFont(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    return f;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1E, 0x1E, 0x1E);
    const QColor base(0x28, 0x28, 0x28);
    const QColor text(0xFF, 0xFF, 0xFF);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    // Placeholder text and the disabled text below share the same 35% opacity of white.
    p.setColor(QPalette::PlaceholderText, withAlpha(text, 0.35));
    p.setColor(QPalette::Highlight, named(Named::blue, true));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4C));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x42));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group sets every group, so the disabled overrides must come after the
    // all-group colours, or those calls would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(text, 0.35));
    p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(text, 0.35));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(text, 0.35));
    return p;
}

}  // namespace Style
