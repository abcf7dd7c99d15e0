// The X11 worker's observing: the RECORD stream (read on its own thread),
// matched against deliveries to our grab and against our own posts, with
// auto-repeat, the focused window and the clipboard's owner changes; each
// key is handed to the main thread.
#include "platform/x11/X11InputWorker.h"

#include <xcb/xfixes.h>

#include <QMetaObject>
#include <cstdlib>

namespace {

constexpr int kRecordFromServer = 0;
constexpr int kRecordEndOfData = 5;
constexpr quint8 kBadAccess = 10;
constexpr int kEvidenceLifetimeMs = 2000;
constexpr int kSyntheticLifetimeMs = 500;

Qt::KeyboardModifiers modifiersFromState(quint16 state)
{
    Qt::KeyboardModifiers m;
    if (state & XCB_MOD_MASK_SHIFT)
        m |= Qt::ShiftModifier;
    if (state & XCB_MOD_MASK_CONTROL)
        m |= Qt::ControlModifier;
    if (state & XCB_MOD_MASK_1)
        m |= Qt::AltModifier;
    if (state & XCB_MOD_MASK_4)
        m |= Qt::MetaModifier;
    return m;
}

}  // namespace

// Runs on the reader thread: blocks on RECORD replies until the context
// is disabled or the display goes away, handing batches to the worker.
void X11InputWorker::readRecord()
{
    xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(m_data, m_context);
    while (true) {
        xcb_record_enable_context_reply_t* reply = xcb_record_enable_context_reply(m_data, cookie, nullptr);
        if (!reply)
            break;
        const int category = reply->category;
        if (category == kRecordFromServer) {
            const int length = xcb_record_enable_context_data_length(reply);
            const uint8_t* data = xcb_record_enable_context_data(reply);
            std::vector<RawKey> keys;
            for (int i = 0; i + 32 <= length; i += 32) {
                const auto* ev = reinterpret_cast<const xcb_key_press_event_t*>(data + i);
                const quint8 type = ev->response_type & 0x7f;
                if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                    keys.push_back({type, ev->detail, ev->state, ev->time});
            }
            if (!keys.empty()) {
                QMetaObject::invokeMethod(
                    this, [this, keys = std::move(keys)] { onRecorded(keys); }, Qt::QueuedConnection);
            }
        }
        free(reply);
        if (category == kRecordEndOfData)
            return;
    }
    QMetaObject::invokeMethod(this, [this] { onReaderEnded(); }, Qt::QueuedConnection);
}

void X11InputWorker::onRecorded(const std::vector<RawKey>& keys)
{
    if (!m_running)
        return;
    syncControl();
    for (const RawKey& raw : keys)
        handleRecorded(raw);
    xcb_flush(m_ctrl);
}

// After this round trip every event the server sent to the control
// connection before it is queued, so each recorded key already seen can
// be matched against its delivery to our grab.
void X11InputWorker::syncControl()
{
    free(xcb_get_input_focus_reply(m_ctrl, xcb_get_input_focus(m_ctrl), nullptr));
    drainControl();
}

void X11InputWorker::drainControl()
{
    const qint64 now = m_clock.elapsed();
    while (xcb_generic_event_t* ev = xcb_poll_for_event(m_ctrl)) {
        const quint8 type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(ev);
            m_evidence.push_back({type, k->detail, k->time, now});
            // The spacebar's grab froze the keyboard (see grabLocks): take
            // it for us before anything else, which lets it go on; the
            // press itself is handled when its record comes.
            if (type == XCB_KEY_PRESS && k->detail == m_spaceCode && !m_keyboardHeld) {
                holdKeyboard();
                m_spaceUnrecorded = true;
            }
        } else if (type == 0) {
            const auto* e = reinterpret_cast<const xcb_generic_error_t*>(ev);
            if (e->error_code == kBadAccess && e->major_code == XCB_GRAB_KEY)
                warnOnce(QStringLiteral("a key"));
        } else if (type == XCB_MAPPING_NOTIFY) {
            refreshMapping();
        } else if (m_xfixesEvent && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(ev);
            if (n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER)
                m_clipboardChangeTimes.push_back(n->timestamp);
        }
        free(ev);
    }
    while (!m_evidence.empty() && now - m_evidence.front().seenAt > kEvidenceLifetimeMs)
        m_evidence.pop_front();
}

void X11InputWorker::handleRecorded(const RawKey& raw)
{
    const bool press = raw.type == XCB_KEY_PRESS;
    X11KeyInfo info;
    info.keycode = raw.keycode;
    info.press = press;
    info.intercepted = takeEvidence(raw);
    // Our posts never go to our own grab (the keyboard is let go for
    // them): an intercepted key is the user's, even when a post of ours
    // for the same key was dropped by the server and is still listed.
    info.synthetic = !info.intercepted && takePosted(raw.keycode, press);
    info.key = m_keyName[raw.keycode];
    info.modifierKey = m_isModifier[raw.keycode];
    info.modifiers = modifiersFromState(raw.state);
    info.text = m_keyText[raw.keycode];
    info.clipboardChanges = clipboardChangesBefore(raw.time);
    if (press && raw.keycode == m_cCode && info.modifiers.testFlag(Qt::ControlModifier)) {
        info.focusWindowClasses = focusWindowClasses();
        info.focusOwnsClipboard = focusOwnsClipboard();
    }

    if (info.synthetic) {
        // When a posted release shares its device with the real key (all
        // keys come from XTest on a virtual display), the real release
        // that follows is discarded by the server: ask whether the key is
        // still down rather than waiting for it.
        if (!press && m_down[raw.keycode] && !keyIsDownOnServer(raw.keycode))
            m_down[raw.keycode] = false;
    } else {
        info.autoRepeat = press && m_down[raw.keycode];
        m_down[raw.keycode] = press;
        if (raw.keycode == m_spaceCode) {
            if (press)
                m_spaceUnrecorded = false;  // its record came
            if (press && !info.autoRepeat && info.intercepted) {
                m_spaceHeld = true;
                m_spaceResolved = false;
                info.spacePress = ++m_spacePresses;
                // Take the keyboard now: the grab the press started ends
                // with its release, and keys typed right after that
                // must not overtake the space.
                if (!m_keyboardHeld)
                    holdKeyboard();
            } else if (!press) {
                m_spaceHeld = false;
            }
        }
        // A key we posted down whose real release went straight to the
        // application: release our copy too, so the XTest device does not
        // keep it (a modifier stuck there would swallow later posts).
        if (!press && !info.intercepted && !m_keyboardHeld && m_xtestDown[raw.keycode])
            post(raw.keycode, false, false);
    }
    if (info.intercepted)
        ++m_awaitingVerdicts;

    X11InputBackend* backend = m_backend;
    QMetaObject::invokeMethod(backend, [backend, info] { backend->onKey(info); }, Qt::QueuedConnection);
}

// WM_CLASS of the window with the keyboard focus, or of the nearest
// ancestor that has one (the focus may sit on a child of the client).
QStringList X11InputWorker::focusWindowClasses()
{
    xcb_window_t window = XCB_NONE;
    if (auto* focus = xcb_get_input_focus_reply(m_ctrl, xcb_get_input_focus(m_ctrl), nullptr)) {
        window = focus->focus;
        free(focus);
    }
    for (int depth = 0; depth < 8 && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT
                        && window != m_root;
         ++depth) {
        if (auto* prop = xcb_get_property_reply(
                m_ctrl, xcb_get_property(m_ctrl, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)) {
            const QByteArray bytes(static_cast<const char*>(xcb_get_property_value(prop)),
                                   xcb_get_property_value_length(prop));
            free(prop);
            if (!bytes.isEmpty()) {
                QStringList names;
                for (const QByteArray& part : bytes.split('\0'))
                    if (!part.isEmpty())
                        names << QString::fromLocal8Bit(part);
                return names;
            }
        }
        auto* tree = xcb_query_tree_reply(m_ctrl, xcb_query_tree(m_ctrl, window), nullptr);
        if (!tree)
            break;
        window = tree->parent;
        free(tree);
    }
    return {};
}

// Copies the server made before server time `time`. An application
// copies after it received the Ctrl+C, and its notice may already be
// drained when that key is handled: the server times keep the order.
quint64 X11InputWorker::clipboardChangesBefore(quint32 time)
{
    auto before = [time](quint32 t) { return qint32(t - time) < 0; };
    // Changes a minute older than this key are only counted.
    while (!m_clipboardChangeTimes.empty() && qint32(time - m_clipboardChangeTimes.front()) > 60000) {
        m_clipboardChangeTimes.pop_front();
        ++m_clipboardChangesPruned;
    }
    quint64 n = m_clipboardChangesPruned;
    for (quint32 t : m_clipboardChangeTimes)
        n += before(t);
    return n;
}

// Whether the program with the keyboard focus owns the clipboard already.
// Such a program (Tk, for one) may copy again without taking the
// clipboard anew, so no owner change follows its Ctrl+C. The owner is
// often a hidden window of the program, not the focused one: windows
// are matched by the client that made them (their resource id base).
bool X11InputWorker::focusOwnsClipboard()
{
    if (!m_clipboardAtom)
        return false;
    xcb_window_t owner = XCB_NONE, focus = XCB_NONE;
    if (auto* r = xcb_get_selection_owner_reply(m_ctrl, xcb_get_selection_owner(m_ctrl, m_clipboardAtom), nullptr)) {
        owner = r->owner;
        free(r);
    }
    if (auto* r = xcb_get_input_focus_reply(m_ctrl, xcb_get_input_focus(m_ctrl), nullptr)) {
        focus = r->focus;
        free(r);
    }
    if (owner == XCB_NONE || focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == m_root)
        return false;
    const quint32 clientBits = ~xcb_get_setup(m_ctrl)->resource_id_mask;
    return (owner & clientBits) == (focus & clientBits);
}

bool X11InputWorker::takeEvidence(const RawKey& raw)
{
    for (auto it = m_evidence.begin(); it != m_evidence.end(); ++it) {
        if (it->type == raw.type && it->keycode == raw.keycode && it->time == raw.time) {
            m_evidence.erase(it);
            return true;
        }
    }
    return false;
}

bool X11InputWorker::takePosted(quint8 code, bool press)
{
    const qint64 now = m_clock.elapsed();
    while (!m_posted.empty() && now - m_posted.front().postedAt > kSyntheticLifetimeMs)
        m_posted.pop_front();  // the server dropped it (a release of a key already up)
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
        if (it->keycode == code && it->press == press) {
            m_posted.erase(it);
            return true;
        }
    }
    return false;
}

bool X11InputWorker::keyIsDownOnServer(quint8 code)
{
    bool down = true;
    if (auto* map = xcb_query_keymap_reply(m_ctrl, xcb_query_keymap(m_ctrl), nullptr)) {
        down = map->keys[code / 8] & (1 << (code % 8));
        free(map);
    }
    return down;
}
