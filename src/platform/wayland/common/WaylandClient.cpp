/*
 * Holds one Wayland display connection and the globals this program uses. connect() binds them
 * from the registry during two roundtrips, then joins the display's fd to the Qt event loop.
 * Readable data runs dispatch(), and each time the loop is about to sleep, the queued requests are
 * flushed. After the display reports an error, the client is marked broken and stops reading, and
 * flush(), roundtrip() and isConnected() all treat it as gone.
 */
#include "platform/wayland/common/WaylandClient.h"

#include "settings/ConsoleLine.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
// The protocol names an argument "namespace", a C++ keyword.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <wayland-client.h>

std::shared_ptr<WaylandClient> WaylandClient::connect(QString* problem, const QByteArray& socket)
{
    std::shared_ptr<WaylandClient> client(new WaylandClient);
    // With an empty socket, wl_display_connect(nullptr) uses the WAYLAND_DISPLAY environment.
    client->m_display = wl_display_connect(socket.isEmpty() ? nullptr : socket.constData());
    if (!client->m_display) {
        if (problem)
            *problem = QStringLiteral("Wendra could not connect to the Wayland compositor (%1).")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    static const wl_registry_listener listener = {&WaylandClient::onGlobal, &WaylandClient::onGlobalRemove};
    client->m_registry = wl_display_get_registry(client->m_display);
    wl_registry_add_listener(client->m_registry, &listener, client.get());
    // The first roundtrip delivers the globals, which onGlobal binds; the second delivers events
    // on the newly bound objects.
    wl_display_roundtrip(client->m_display);
    wl_display_roundtrip(client->m_display);  // the seat's capabilities

    // The lambdas capture a raw pointer because a captured shared_ptr would keep the client alive
    // on its own. With the client as their context, they are disconnected when it is destroyed.
    WaylandClient* raw = client.get();
    client->m_notifier = new QSocketNotifier(wl_display_get_fd(client->m_display), QSocketNotifier::Read, client.get());
    QObject::connect(client->m_notifier, &QSocketNotifier::activated, client.get(), [raw] { raw->dispatch(); });
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, client.get(), [raw] { raw->flush(); });
    return client;
}

WaylandClient::~WaylandClient()
{
    if (!m_display)
        return;
    // The notifier goes first, so nothing dispatches on a display that is being torn down. The
    // proxies are destroyed before the disconnect.
    delete m_notifier;
    if (m_dataControl)
        zwlr_data_control_manager_v1_destroy(m_dataControl);
    if (m_virtualKeyboard)
        zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboard);
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

void WaylandClient::onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<WaylandClient*>(data);
    const auto bind = [&](const wl_interface* iface, uint32_t wanted) {
        // Binds at the lower of the offered version and the wanted one: if the compositor offers
        // seat 9, version 5 is bound; if it offers 3, version 3 is bound.
        return wl_registry_bind(registry, name, iface, std::min(version, wanted));
    };
    // Only the first global of each interface is bound; later ones, such as a second seat, are
    // ignored.
    if (!std::strcmp(interface, wl_seat_interface.name) && !self->m_seat) {
        static const wl_seat_listener listener = {&WaylandClient::onSeatCapabilities, &WaylandClient::onSeatName};
        self->m_seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        wl_seat_add_listener(self->m_seat, &listener, self);
    }
    else if (!std::strcmp(interface, wl_compositor_interface.name) && !self->m_compositor)
        self->m_compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    else if (!std::strcmp(interface, wl_shm_interface.name) && !self->m_shm)
        self->m_shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    else if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) && !self->m_dataControl)
        self->m_dataControl = static_cast<zwlr_data_control_manager_v1*>(bind(&zwlr_data_control_manager_v1_interface, 1));
    else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) && !self->m_virtualKeyboard)
        self->m_virtualKeyboard =
            static_cast<zwp_virtual_keyboard_manager_v1*>(bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name) && !self->m_layerShell)
        self->m_layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
}

// Removed globals are ignored, and the bound proxies are kept.
void WaylandClient::onGlobalRemove(void*, wl_registry*, uint32_t) {}

void WaylandClient::onSeatCapabilities(void* data, wl_seat*, uint32_t capabilities)
{
    static_cast<WaylandClient*>(data)->m_seatCapabilities = capabilities;
}

void WaylandClient::onSeatName(void*, wl_seat*, const char*) {}

void WaylandClient::flush()
{
    if (m_display && !m_broken)
        wl_display_flush(m_display);
}

bool WaylandClient::roundtrip()
{
    if (!isConnected())
        return false;
    // wl_display_roundtrip returns a negative value on failure.
    return wl_display_roundtrip(m_display) >= 0;
}

void WaylandClient::dispatch()
{
    if (!isConnected())
        return;
    // prepare_read fails while events are queued, so those are dispatched first until reading is
    // allowed.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    pollfd pfd{wl_display_get_fd(m_display), POLLIN, 0};
    // A zero-timeout poll: if no data is waiting by now, the prepared read is cancelled, which
    // libwayland requires, instead of blocking.
    if (poll(&pfd, 1, 0) > 0)
        wl_display_read_events(m_display);
    else
        wl_display_cancel_read(m_display);
    wl_display_dispatch_pending(m_display);
    // The notifier is disabled so a dead fd stops firing, and the error is logged only once.
    if (wl_display_get_error(m_display) && !m_broken) {
        m_broken = true;
        m_notifier->setEnabled(false);
        console::line(QStringLiteral("[Wayland] The connection to the compositor ended: ") +
                      QString::fromLocal8Bit(std::strerror(wl_display_get_error(m_display))));
    }
}

bool WaylandClient::isConnected() const
{
    // A display error counts here even before dispatch() has set m_broken.
    return m_display && !m_broken && wl_display_get_error(m_display) == 0;
}
