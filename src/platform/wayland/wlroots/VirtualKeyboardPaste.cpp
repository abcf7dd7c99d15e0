/*
 * Sends Ctrl+V to the focused window through a virtual keyboard on the WaylandClient's seat. The
 * constructor creates the virtual keyboard and, when the seat has a keyboard, receives its keymap
 * during one round trip. onKeymap reads that keymap from the passed file, and useKeymap finds the
 * Control and v keys with keysIn and uploads the keymap through a memfd. Without a usable seat
 * keymap, the one from defaultKeymap is used. send presses and releases the keys with a matching
 * modifier state, or only logs m_problem when it is set.
 */
#include "platform/wayland/wlroots/VirtualKeyboardPaste.h"

#include "platform/wayland/common/WaylandClient.h"
#include "settings/ConsoleLine.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// The wl_keyboard events we do not need: the seat sends them all the same.
void ignoreEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignoreRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

quint32 milliseconds()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return quint32(clock.elapsed());
}

}  // namespace

VirtualKeyboardPaste::VirtualKeyboardPaste(std::shared_ptr<WaylandClient> client) : m_client(std::move(client))
{
    // In this case m_keyboard stays null, so send only logs this problem.
    if (!m_client || !m_client->virtualKeyboard() || !m_client->seat()) {
        m_problem = QStringLiteral("This desktop does not let programs type (no virtual-keyboard protocol), so Wendra "
                                   "cannot paste: the text stays on the clipboard for Ctrl+V.");
        return;
    }
    static const wl_keyboard_listener listener = {&onKeymap,       &ignoreEnter, &ignoreLeave, &ignoreKey,
                                                  &ignoreModifiers, &ignoreRepeat};
    // Asking a seat that never had a keyboard for one is a protocol error.
    if (m_client->seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD) {
        // The seat keyboard is used only to receive the keymap event; its other events are routed
        // to the empty handlers above.
        m_seatKeyboard = wl_seat_get_keyboard(m_client->seat());
        wl_keyboard_add_listener(m_seatKeyboard, &listener, this);
    }
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_client->virtualKeyboard(), m_client->seat());
    // The round trip lets onKeymap run before the check below; a keymap it accepted sets m_keymap,
    // and the default is then skipped.
    m_client->roundtrip();  // the seat's keymap, when it has a keyboard
    // This also runs when the seat's keymap lacked Control or v, because useKeymap leaves m_keymap
    // empty on that failure. If the default keymap also lacks them, m_problem stays set.
    if (m_keymap.isEmpty())
        useKeymap(defaultKeymap());
}

VirtualKeyboardPaste::~VirtualKeyboardPaste()
{
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_seatKeyboard)
        wl_keyboard_destroy(m_seatKeyboard);
}

void VirtualKeyboardPaste::onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    auto* self = static_cast<VirtualKeyboardPaste*>(data);
    QByteArray keymap;
    // The fd is closed below on every path, including an unknown format or a failed mmap.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            keymap = QByteArray(static_cast<const char*>(map), int(size));
            munmap(map, size);
        }
    }
    close(fd);
    // The text ends with a NUL byte.
    while (keymap.endsWith('\0'))
        keymap.chop(1);
    // Comparing stripped texts keeps an unchanged keymap from being uploaded again, and useKeymap
    // appends exactly one NUL.
    if (!keymap.isEmpty() && keymap != self->m_keymap)
        self->useKeymap(keymap);
}

void VirtualKeyboardPaste::useKeymap(const QByteArray& keymap)
{
    // m_keys is replaced even when this keymap fails; send still refuses while m_problem is set.
    m_keys = keysIn(keymap);
    if (!m_keys.control || !m_keys.v) {
        m_problem = QStringLiteral("The keyboard layout has no Control or V key, so Wendra cannot paste.");
        return;
    }
    m_keymap = keymap;
    m_problem.clear();
    const int fd = memfd_create("wendra-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return;
    // The uploaded size counts the trailing NUL, matching how the text arrived in onKeymap.
    const QByteArray bytes = keymap + '\0';
    if (write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size())
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(bytes.size()));
    close(fd);
    m_client->flush();
}

void VirtualKeyboardPaste::send()
{
    if (!m_keyboard || !m_problem.isEmpty()) {
        console::line(QStringLiteral("[Wayland] No paste keystroke: ") + m_problem);
        return;
    }
    // The modifiers requests mark the Control mask as depressed while v is pressed and released,
    // then clear it after Control goes up.
    const quint32 pressed = WL_KEYBOARD_KEY_STATE_PRESSED, released = WL_KEYBOARD_KEY_STATE_RELEASED;
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), m_keys.control, pressed);
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, m_keys.controlMask, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), m_keys.v, pressed);
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), m_keys.v, released);
    zwp_virtual_keyboard_v1_key(m_keyboard, milliseconds(), m_keys.control, released);
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
    m_client->flush();
}

VirtualKeyboardPaste::Keys VirtualKeyboardPaste::keysIn(const QByteArray& text)
{
    Keys keys;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return keys;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, text.constData(), size_t(text.size()),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
        const xkb_mod_index_t ctrl = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        if (ctrl != XKB_MOD_INVALID)
            keys.controlMask = 1u << ctrl;
        // The first key typing each symbol at the first level of the first
        // layout; XKB key codes are evdev codes + 8.
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* syms = nullptr;
            // Level 0 of layout 0 is the unshifted symbol, so a key giving v only with Shift is
            // not taken. Example: evdev KEY_V is 47, XKB numbers it 55, and keys.v becomes 55 - 8
            // = 47.
            const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
            for (int i = 0; i < n; ++i) {
                if (syms[i] == XKB_KEY_Control_L && !keys.control)
                    keys.control = code - 8;
                if (syms[i] == XKB_KEY_v && !keys.v)
                    keys.v = code - 8;
            }
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    // Without a Ctrl modifier in the keymap, control is reset to 0 even when a Control_L key
    // exists, so useKeymap reports the problem.
    if (!keys.controlMask)
        keys.control = 0;
    return keys;
}

QByteArray VirtualKeyboardPaste::defaultKeymap()
{
    QByteArray text;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return text;
    // Empty names: libxkbcommon takes XKB_DEFAULT_LAYOUT and friends, as the compositor does.
    const xkb_rule_names names{};
    if (xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
        // libxkbcommon returns a malloc'd string; it is copied into the QByteArray and then freed.
        if (char* s = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
            text = QByteArray(s);
            free(s);
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}
