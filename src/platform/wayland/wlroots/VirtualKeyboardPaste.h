#pragma once

#include "output/PasteKeystroke.h"

#include <QByteArray>
#include <memory>

class WaylandClient;
struct wl_keyboard;
struct zwp_virtual_keyboard_v1;

// Ctrl+V through the virtual-keyboard protocol (sway and other wlroots
// compositors). A virtual keyboard must upload a keymap, and the seat types
// with the keymap uploaded last, for every client (Xwayland's included): so
// ours is the user's own, read from the seat's keyboard (or, with no
// keyboard on the seat, the one the XKB_DEFAULT_* variables name), and the
// keys sent are the ones that type Control and "v" in it.
class VirtualKeyboardPaste : public PasteKeystroke {
public:
    explicit VirtualKeyboardPaste(std::shared_ptr<WaylandClient> client);
    ~VirtualKeyboardPaste() override;

    void send() override;
    QString problem() const override { return m_problem; }

    // The evdev codes of Control and of the key typing "v" in `keymap` (XKB
    // text); 0 when the keymap has none. Exposed for tests.
    struct Keys {
        quint32 control = 0;
        quint32 v = 0;
        quint32 controlMask = 0;
    };
    static Keys keysIn(const QByteArray& keymap);
    // The keymap the XKB_DEFAULT_* variables (or "us") describe, as text.
    static QByteArray defaultKeymap();

private:
    static void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size);
    void useKeymap(const QByteArray& keymap);

    std::shared_ptr<WaylandClient> m_client;
    wl_keyboard* m_seatKeyboard = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    QByteArray m_keymap;
    Keys m_keys;
    QString m_problem;
};
