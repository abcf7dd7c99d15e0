/*
 * Finds the text of a key code with no modifier by reading a fresh keymap and state from the X
 * server's core keyboard over Qt's own xcb connection. Only the live effective layout is copied
 * into a bare state, and that state is asked for the key's UTF-8. Each failure before the context
 * exists returns empty, and every later path reaches the unrefs at the end.
 */
#include "platform/x11/X11KeyText.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

QString x11BaseText(quint32 keycode)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || keycode == 0)
        return {};
    xcb_connection_t* connection = x11->connection();
    if (!connection)
        return {};
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return {};
    QString text;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device >= 0) {
        if (xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
            xkb_state* live = xkb_x11_state_new_from_device(keymap, connection, device);
            xkb_state* bare = xkb_state_new(keymap);
            if (live && bare) {
                const xkb_layout_index_t layout = xkb_state_serialize_layout(live, XKB_STATE_LAYOUT_EFFECTIVE);
                // The modifier masks and the depressed and latched layouts are zeroed, and only
                // the locked layout carries the live group, so Shift or Caps Lock held right now
                // does not change the result.
                xkb_state_update_mask(bare, 0, 0, 0, 0, 0, layout);
                char buffer[64] = {};
                // A return of 0 means the key has no text and leaves the result empty; text longer
                // than the buffer is cut to 63 bytes, since the call always leaves room for the
                // terminator.
                if (xkb_state_key_get_utf8(bare, keycode, buffer, sizeof buffer) > 0)
                    text = QString::fromUtf8(buffer);
            }
            if (live)
                xkb_state_unref(live);
            if (bare)
                xkb_state_unref(bare);
            xkb_keymap_unref(keymap);
        }
    }
    xkb_context_unref(context);
    return text;
}

