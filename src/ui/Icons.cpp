/*
 * Maps the designs' symbol names to freedesktop theme icon names and paints the bundled SVG
 * drawings, optionally in one colour. The functions that read bundled files first make sure the
 * compiled-in resources are registered. themed prefers the desktop theme's icon and falls back to
 * a tinted bundled drawing. tintedIcon combines 1x and 2x renders of the same drawing.
 */
#include "ui/Icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// Resources compiled into a static library are registered only when
// something references them; this function does, once.
static void initIconResources()
{
    // The static local's initializer runs only on the first call, and C++ makes that first run
    // thread-safe.
    static const bool done = [] {
        Q_INIT_RESOURCE(wendra_icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Icons {

namespace {
const QHash<QString, QString>& table()
{
    // Built once, on first use; several symbols share one theme name.
    static const QHash<QString, QString> t{
        {"waveform", "audio-x-generic"},
        {"waveform.circle", "audio-x-generic"},
        {"mic.fill", "audio-input-microphone"},
        {"mic.circle", "audio-input-microphone"},
        {"mic.badge.plus", "audio-input-microphone"},
        {"text.magnifyingglass", "edit-find"},
        {"text.quote", "format-justify-left"},
        {"text.cursor", "insert-text"},
        {"keyboard", "input-keyboard"},
        {"timer", "appointment-soon"},
        {"chevron.up.chevron.down", "go-down"},
        {"plus", "list-add"},
        {"slider.horizontal.3", "preferences-other"},
        {"checkmark", "object-select"},
        {"checkmark.circle.fill", "emblem-default"},
        {"gear", "preferences-system"},
        {"gearshape", "preferences-system"},
        {"power", "application-exit"},
        {"arrow.right", "go-next"},
        {"xmark", "window-close"},
        {"lock.shield", "security-high"},
        {"arrow.down.circle", "emblem-downloads"},
        {"hand.point.down", "go-down"},
        {"party.popper", "face-smile-big"},
        {"escape", "process-stop"},
        {"menubar.arrow.up.rectangle", "preferences-desktop"},
        {"book", "accessories-dictionary"},
        {"person.circle", "avatar-default"},
        {"person.circle.fill", "avatar-default"},
        {"trash", "edit-delete"},
        {"pencil", "document-edit"},
        {"info.circle", "dialog-information"},
        {"doc.on.doc", "edit-copy"},
    };
    return t;
}
}  // namespace

QStringList symbols()
{
    // Sorted because hash order is unspecified.
    QStringList list = table().keys();
    list.sort();
    return list;
}

QString freedesktopName(const QString& symbol)
{
    // value returns an empty string for a symbol that is not in the table.
    return table().value(symbol);
}

QString resourcePath(const QString& symbol)
{
    // Builds a path for any name; hasBundled checks whether a file exists there.
    return QStringLiteral(":/wendra/icons/%1.svg").arg(symbol);
}

bool hasBundled(const QString& symbol)
{
    initIconResources();
    return QFile::exists(resourcePath(symbol));
}

QPixmap tinted(const QString& symbol, const QColor& color, int size, qreal dpr)
{
    initIconResources();
    // The pixmap size is in device pixels and at least one: size 12 at ratio 2 gives 24.
    const int px = qMax(1, qRound(size * dpr));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(symbol));
    // A missing or broken drawing still yields a fully transparent pixmap of the right size.
    if (!renderer.isValid())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // The drawings are black on transparent: keep their shape, take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    p.end();
    // Set after painting, so the 24-pixel pixmap from the example above reports a logical size of
    // 12.
    pm.setDevicePixelRatio(dpr);
    return pm;
}

QIcon tintedIcon(const QString& symbol, const QColor& color, int size)
{
    QIcon icon;
    // The two renders let QIcon pick the sharp one on normal and double-density screens.
    icon.addPixmap(tinted(symbol, color, size, 1.0));
    icon.addPixmap(tinted(symbol, color, size, 2.0));
    return icon;
}

QIcon themed(const QString& symbol, const QColor& fallbackColor)
{
    // Built even when the theme has the icon, because fromTheme takes it as the fallback; 22 is
    // its logical size.
    const QIcon fallback = tintedIcon(symbol, fallbackColor, 22);
    const QString name = freedesktopName(symbol);
    if (name.isEmpty())
        return fallback;
    return QIcon::fromTheme(name, fallback);
}

QIcon appIcon()
{
    initIconResources();
    return QIcon::fromTheme(QStringLiteral("wendra"), QIcon(QStringLiteral(":/wendra/icons/wendra.svg")));
}

}  // namespace Icons
