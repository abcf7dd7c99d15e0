#include "platform/wayland/wlroots/WlrootsRoute.h"

#include "input/InputBackend.h"
#include "platform/wayland/common/DataControlClipboard.h"
#include "platform/wayland/common/LayerShellSurface.h"
#include "platform/wayland/common/ShortcutInputBackend.h"
#include "platform/wayland/common/WaylandClient.h"
#include "platform/wayland/wlroots/VirtualKeyboardPaste.h"
#include "settings/ConsoleLine.h"

namespace wlroots {

QStringList swayBindings(const QString& key, const QString& cancelKey, const QString& cli)
{
    return {
        QStringLiteral("bindsym --no-repeat %1 exec %2 ptt press").arg(key, cli),
        QStringLiteral("bindsym --release %1 exec %2 ptt release").arg(key, cli),
        QStringLiteral("bindsym --no-repeat %1 exec %2 ptt cancel").arg(cancelKey, cli),
    };
}

QString missingProtocols(bool dataControl, bool virtualKeyboard)
{
    QStringList missing;
    if (!dataControl)
        missing << QStringLiteral("a clipboard for programs without focus (wlr-data-control)");
    if (!virtualKeyboard)
        missing << QStringLiteral("typing on the user's behalf (virtual-keyboard)");
    if (missing.isEmpty())
        return {};
    return QStringLiteral("This desktop does not offer %1, so Wendra cannot paste here.")
        .arg(missing.join(QStringLiteral(" or ")));
}

}  // namespace wlroots

DesktopPlatform makeWlrootsPlatform(const RouteChoice& choice)
{
    DesktopPlatform platform;
    platform.choice = choice;
    platform.howToDictate = QStringLiteral("hold the key bound to \"wendra-cli ptt press\" to dictate");
    QString problem;
    platform.wayland = WaylandClient::connect(&problem);
    if (!platform.wayland) {
        platform.input = std::make_unique<NullInputBackend>(problem);
        return platform;
    }
    auto clipboard = std::make_unique<DataControlClipboard>(platform.wayland);
    auto paste = std::make_unique<VirtualKeyboardPaste>(platform.wayland);
    QString missing = wlroots::missingProtocols(clipboard->isAvailable(), platform.wayland->virtualKeyboard() != nullptr);
    if (missing.isEmpty())
        missing = paste->problem();
    if (clipboard->isAvailable())
        platform.clipboard = std::move(clipboard);
    platform.paste = std::move(paste);
    auto overlay = std::make_unique<LayerShellSurface>(platform.wayland);
    if (overlay->isAvailable())
        platform.overlay = std::move(overlay);
    else
        console::line(QStringLiteral("[Wayland] No layer shell: the recording overlay is a normal window here."));
    // Keys come from the compositor's bindings either way; what is missing
    // only costs the paste (the text then stays on the clipboard).
    platform.pasteProblem = missing;
    platform.input = std::make_unique<ShortcutInputBackend>(QString());
    return platform;
}
