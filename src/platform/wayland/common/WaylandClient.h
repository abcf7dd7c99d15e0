#pragma once

#include <QObject>
#include <QString>
#include <memory>

struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct zwlr_data_control_manager_v1;
struct zwlr_layer_shell_v1;
struct zwp_virtual_keyboard_manager_v1;

class QSocketNotifier;

// Wendra's own connection to the Wayland compositor, beside whatever Qt uses
// for its windows (Qt 6 on Debian 12 speaks none of the wlroots protocols,
// and its clipboard does not reach other clients from an unfocused window).
// Binds the globals the routes use and serves the connection's events on
// the main thread: a socket notifier reads, and requests are flushed before
// the event loop sleeps. Main thread only.
class WaylandClient : public QObject {
    Q_OBJECT
public:
    // Connects to $WAYLAND_DISPLAY (or `socket`) and reads the globals (one
    // round trip). Null with `problem` set when there is no compositor.
    static std::shared_ptr<WaylandClient> connect(QString* problem, const QByteArray& socket = {});
    ~WaylandClient() override;

    wl_display* display() const { return m_display; }
    wl_seat* seat() const { return m_seat; }
    // wl_seat capability bits (pointer 1, keyboard 2, touch 4) as last announced.
    uint32_t seatCapabilities() const { return m_seatCapabilities; }
    wl_compositor* compositor() const { return m_compositor; }
    wl_shm* shm() const { return m_shm; }
    zwlr_data_control_manager_v1* dataControl() const { return m_dataControl; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboard() const { return m_virtualKeyboard; }
    zwlr_layer_shell_v1* layerShell() const { return m_layerShell; }

    // Sends the requests made so far.
    void flush();
    // Sends everything and waits until the compositor has answered (and its
    // events are handled). Blocks: only for set-up and short exchanges.
    bool roundtrip();
    // Reads and handles whatever the compositor has sent, without waiting.
    void dispatch();
    // False once the connection broke (the compositor ended or a protocol error).
    bool isConnected() const;

private:
    WaylandClient() = default;
    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    static void onSeatCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
    static void onSeatName(void* data, wl_seat* seat, const char* name);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    uint32_t m_seatCapabilities = 0;
    wl_compositor* m_compositor = nullptr;
    wl_shm* m_shm = nullptr;
    zwlr_data_control_manager_v1* m_dataControl = nullptr;
    zwp_virtual_keyboard_manager_v1* m_virtualKeyboard = nullptr;
    zwlr_layer_shell_v1* m_layerShell = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    bool m_broken = false;
};
