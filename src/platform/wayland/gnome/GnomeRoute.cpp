/*
 * Assembles the DesktopPlatform for GNOME on Wayland from a fixed toggle instruction, a paste
 * problem unless Qt runs on xcb, a RemoteDesktopPaste whose restore token lives in QSettings, a
 * notification as the overlay, and a GlobalShortcutsHoldKey wrapping a ShortcutInputBackend as the
 * input. Once the input reports a desktop hold key, the overlay's body is rewritten so the next
 * notification names the key to release.
 */
#include "platform/wayland/gnome/GnomeRoute.h"

#include "input/InputBackend.h"
#include "output/ClipboardAccess.h"
#include "platform/wayland/common/GlobalShortcutsHoldKey.h"
#include "platform/wayland/common/RemoteDesktopPaste.h"
#include "platform/wayland/common/ShortcutInputBackend.h"
#include "platform/wayland/gnome/NotificationSurface.h"

#include <QGuiApplication>
#include <QSettings>

DesktopPlatform makeGnomePlatform(const RouteChoice& choice)
{
    DesktopPlatform platform;
    platform.choice = choice;
    platform.howToDictate = QStringLiteral("press the shortcut that runs \"wendra-cli ptt toggle\" to start and stop");
    // Qt's clipboard reaches Wayland programs only through Xwayland here.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        platform.pasteProblem = QStringLiteral("Wendra is not running on Xwayland (QT_QPA_PLATFORM=xcb), so its "
                                               "clipboard does not reach other programs.");
    // The getter and the setter work on the same QSettings key, and start() is called before the
    // paste is moved into the platform.
    auto paste = std::make_unique<RemoteDesktopPaste>(
        [] { return QSettings().value(QStringLiteral("Wayland/remoteDesktopRestoreToken")).toString(); },
        [](const QString& token) { QSettings().setValue(QStringLiteral("Wayland/remoteDesktopRestoreToken"), token); });
    paste->start();
    platform.paste = std::move(paste);
    auto overlay = std::make_unique<NotificationSurface>(
        QStringLiteral("Speak now. Press the shortcut again to insert the text, or the cancel shortcut to drop it."));
    // GNOME 48 and later give a hold key through the GlobalShortcuts portal;
    // before, the custom shortcut's toggle. The notification says which.
    auto input = std::make_unique<GlobalShortcutsHoldKey>(std::make_unique<ShortcutInputBackend>(QString()),
                                                          platform.howToDictate);
    // The connection uses the overlay as its context object, so it ends when the overlay is
    // destroyed. With an empty hold key, the body stays the toggle text given at construction.
    QObject::connect(input.get(), &InputBackend::statusChanged, overlay.get(),
                     [surface = overlay.get(), key = input.get()] {
                         if (!key->desktopHoldKey().isEmpty())
                             surface->setBody(QStringLiteral("Speak now. Let go of %1 to insert the text.")
                                                  .arg(key->desktopHoldKey()));
                     });
    // The raw pointers captured above stay valid after these moves, because moving a
    // std::unique_ptr transfers ownership without moving the object.
    platform.overlay = std::move(overlay);
    platform.input = std::move(input);
    return platform;
}
