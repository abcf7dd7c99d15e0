#include "platform/x11/X11Clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Sees the property notification on our window go by; Qt handles it right
// after the filter (and takes the server's time from it).
class PropertySeen : public QAbstractNativeEventFilter {
public:
    explicit PropertySeen(xcb_window_t window) : m_window(window) {}
    bool seen = false;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->window == m_window)
            seen = true;
        return false;
    }

private:
    xcb_window_t m_window;
};

}  // namespace

X11Clipboard::X11Clipboard() : m_qt(ClipboardAccess::of(QGuiApplication::clipboard())) {}

X11Clipboard::~X11Clipboard() = default;

ClipboardContents X11Clipboard::contents()
{
    if (!m_qt)
        return {};
    ClipboardContents now = m_qt->contents();
    // Nothing handed over although a program holds the clipboard: our
    // request may have carried a time from before its copy, which the owner
    // rightly refuses. (Restoring that "nothing" would clear the user's
    // clipboard.)
    if (now.isEmpty() && clipboardHasOwner() && refreshServerTime())
        now = m_qt->contents();
    return now;
}

bool X11Clipboard::clipboardHasOwner() const
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const xcb_atom_t selection = internAtom(connection, "CLIPBOARD", true);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

quint64 X11Clipboard::offer(const ClipboardContents& contents, std::function<void()> onFetch)
{
    if (!m_qt)
        return 0;
    quint64 offer = m_qt->offer(contents, onFetch);
    if (!m_qt->holds(offer) && refreshServerTime())
        offer = m_qt->offer(contents, std::move(onFetch));
    return offer;
}

bool X11Clipboard::holds(quint64 offer) const
{
    return m_qt && m_qt->holds(offer);
}

void X11Clipboard::clear()
{
    if (m_qt)
        m_qt->clear();
}

bool X11Clipboard::refreshServerTime(int boundMs)
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    if (!m_clock) {
        // Never shown: it only has to exist on the server and be Qt's.
        m_clock = std::make_unique<QWindow>();
        m_clock->setFlag(Qt::Tool);
        m_clock->create();
    }
    const auto window = xcb_window_t(m_clock->winId());
    const xcb_atom_t property = internAtom(connection, "_WENDRA_CLOCK", false);
    if (property == XCB_ATOM_NONE)
        return false;

    PropertySeen filter(window);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    // Appending nothing changes no value but still makes the server send
    // the notification, stamped with its time.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    const QDeadlineTimer deadline(boundMs);
    while (!filter.seen && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QCoreApplication::instance()->removeNativeEventFilter(&filter);
    return filter.seen;
}
