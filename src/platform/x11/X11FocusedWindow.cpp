#include "platform/x11/X11FocusedWindow.h"

#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

X11FocusedWindow::X11FocusedWindow(xcb_connection_t* connection) : m_connection(connection) {}

xcb_connection_t* X11FocusedWindow::qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::optional<quint64> X11FocusedWindow::current()
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return std::nullopt;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    if (!focus)
        return std::nullopt;
    xcb_window_t window = focus->focus;
    std::free(focus);
    if (window == XCB_NONE)
        return 0;
    // PointerRoot: the keys go to whatever window is under the pointer.
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    // Up to the child of the root window.
    for (int depth = 0; depth < 64; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (!tree)
            return std::nullopt;  // the window went away meanwhile
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_NONE || window == root)
            return quint64(window);
        window = parent;
    }
    return quint64(window);
}
