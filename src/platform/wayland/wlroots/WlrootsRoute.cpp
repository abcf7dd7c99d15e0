/*
 * Builds the DesktopPlatform for wlroots compositors and holds the sway helpers it uses.
 * makeWlrootsPlatform opens its own WaylandClient and builds a data-control clipboard, a
 * virtual-keyboard paste and a layer-shell overlay on it. Each is kept only as far as the
 * compositor supports it, and what is missing becomes the paste problem. On sway, the input's
 * readiness check fetches the running configuration over sway's IPC socket and looks for a start
 * binding. Elsewhere on this route, the shortcut input is wrapped in GlobalShortcutsHoldKey.
 */
#include "platform/wayland/wlroots/WlrootsRoute.h"

#include "input/InputBackend.h"
#include "platform/wayland/common/DataControlClipboard.h"
#include "platform/wayland/common/GlobalShortcutsHoldKey.h"
#include "platform/wayland/common/LayerShellSurface.h"
#include "platform/wayland/common/ShortcutInputBackend.h"
#include "platform/wayland/common/WaylandClient.h"
#include "platform/wayland/wlroots/VirtualKeyboardPaste.h"
#include "settings/ConsoleLine.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <cstring>

namespace wlroots {

// Example: ("Super+space", "Super+Escape") gives "bindsym --no-repeat Super+space exec wendra-cli
// ptt press", the same key with --release for "ptt release", and the cancel key with --no-repeat
// for "ptt cancel".
QStringList swayBindings(const QString& key, const QString& cancelKey, const QString& cli)
{
    return {
        QStringLiteral("bindsym --no-repeat %1 exec %2 ptt press").arg(key, cli),
        QStringLiteral("bindsym --release %1 exec %2 ptt release").arg(key, cli),
        QStringLiteral("bindsym --no-repeat %1 exec %2 ptt cancel").arg(cancelKey, cli),
    };
}

QString swayBindingProblem(const QString& config)
{
    // The include test runs first, so a binding kept in an included file is never reported
    // missing.
    static const QRegularExpression include(QStringLiteral("^\\s*include\\s"), QRegularExpression::MultilineOption);
    if (config.contains(include))
        return {};
    // Only a start binding is looked for, press or toggle; for example "  bindsym Mod4+space exec
    // wendra-cli ptt press" matches.
    static const QRegularExpression press(QStringLiteral("^\\s*bindsym\\s.*wendra-cli\\s+ptt\\s+(press|toggle)"),
                                          QRegularExpression::MultilineOption);
    if (config.contains(press))
        return {};
    return QStringLiteral("No key starts a dictation yet: add the \"wendra-cli ptt press\" and \"ptt release\" "
                          "bindings to your sway configuration and reload it.");
}

QString runningSwayConfig(const QString& socketPath)
{
    // An empty path or no connection within 300 ms returns a null QString, which the caller treats
    // as no sway to ask.
    if (socketPath.isEmpty())
        return {};
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(300))
        return {};
    // i3 IPC: magic, payload length, message type 9 (GET_CONFIG).
    QByteArray message("i3-ipc");
    // The header is the 6 magic bytes, then the payload length 0 and type 9 as native-order 32-bit
    // values: 14 bytes in all.
    const quint32 header[2] = {0, 9};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    socket.write(message);
    QByteArray reply;
    QDeadlineTimer deadline(500);
    while (!deadline.hasExpired()) {
        // The reply has the same 14-byte header, with the length at offset 6 and the JSON from
        // offset 14; a 100-byte payload needs 114 bytes before it is parsed. Until then, more is
        // read until the 500 ms deadline.
        if (reply.size() >= 14) {
            quint32 length = 0;
            std::memcpy(&length, reply.constData() + 6, 4);
            if (reply.size() >= 14 + qsizetype(length))
                return QJsonDocument::fromJson(reply.mid(14, length)).object().value(QStringLiteral("config")).toString();
        }
        // No data before the deadline, or a closed socket, ends the loop with a null result.
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        reply += socket.readAll();
    }
    return {};
}

QString missingProtocols(bool dataControl, bool virtualKeyboard)
{
    QStringList missing;
    if (!dataControl)
        missing << QStringLiteral("a clipboard for programs without focus (wlr-data-control)");
    if (!virtualKeyboard)
        missing << QStringLiteral("typing on the user's behalf (virtual-keyboard)");
    // Example: with both false, the message joins the two phrases: "does not offer a clipboard for
    // programs without focus (wlr-data-control) or typing on the user's behalf
    // (virtual-keyboard)".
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
    // Without a connection, only the input is set, a NullInputBackend carrying the connection
    // problem; clipboard, paste and overlay stay unset.
    if (!platform.wayland) {
        platform.input = std::make_unique<NullInputBackend>(problem);
        return platform;
    }
    auto clipboard = std::make_unique<DataControlClipboard>(platform.wayland);
    auto paste = std::make_unique<VirtualKeyboardPaste>(platform.wayland);
    // A missing protocol wins. Only when both protocols are present does the paste's own problem,
    // such as a keymap without Control, become the paste problem.
    QString missing = wlroots::missingProtocols(clipboard->isAvailable(), platform.wayland->virtualKeyboard() != nullptr);
    if (missing.isEmpty())
        missing = paste->problem();
    if (clipboard->isAvailable())
        platform.clipboard = std::move(clipboard);
    // The paste is kept even when it cannot type, and its send then only logs the problem.
    platform.paste = std::move(paste);
    auto overlay = std::make_unique<LayerShellSurface>(platform.wayland);
    if (overlay->isAvailable())
        platform.overlay = std::move(overlay);
    else
        console::line(QStringLiteral("[Wayland] No layer shell: the recording overlay is a normal window here."));
    // Keys come from the compositor's bindings either way; what is missing
    // only costs the paste (the text then stays on the clipboard).
    platform.pasteProblem = missing;
    // On sway the readiness check looks for the bindings (again at every
    // retry, so adding them and reloading sway is enough).
    std::function<QString()> check;
    // Off sway, check stays an empty std::function when passed to the backend.
    if (choice.route == DesktopRoute::wlroots && !qEnvironmentVariableIsEmpty("SWAYSOCK")) {
        check = [] {
            const QString config = wlroots::runningSwayConfig(qEnvironmentVariable("SWAYSOCK"));
            // A null configuration means sway could not be asked, so no missing binding is
            // reported.
            return config.isNull() ? QString() : wlroots::swayBindingProblem(config);
        };
    }
    platform.input = std::make_unique<ShortcutInputBackend>(QString(), check);
    // Hyprland's portal gives a hold key through GlobalShortcuts; sway's
    // offers none, so there the bindings stay the only way.
    if (choice.route == DesktopRoute::wlroots && qEnvironmentVariableIsEmpty("SWAYSOCK"))
        platform.input = std::make_unique<GlobalShortcutsHoldKey>(std::move(platform.input), platform.howToDictate);
    return platform;
}
