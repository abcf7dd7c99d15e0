#include "platform/x11/X11InputBackend.h"

#include "settings/ConsoleLine.h"

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
// xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <X11/keysym.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

namespace {

constexpr int kRecordFromServer = 0;
constexpr int kRecordEndOfData = 5;
constexpr quint8 kBadAccess = 10;
constexpr int kEvidenceLifetimeMs = 2000;
constexpr int kSyntheticLifetimeMs = 500;

struct RawKey {
    quint8 type;
    quint8 keycode;
    quint16 state;
    quint32 time;
};

struct Evidence {
    quint8 type;
    quint8 keycode;
    quint32 time;
    qint64 seenAt;
};

struct PostedKey {
    quint8 keycode;
    bool press;
    qint64 postedAt;
};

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

// Owns both X connections; lives on the backend's worker thread. Every
// method runs there, called through queued invocations.
class X11InputWorker : public QObject {
public:
    explicit X11InputWorker(X11InputBackend* backend, QByteArray display)
        : m_backend(backend), m_display(std::move(display))
    {
        m_clock.start();
    }

    ~X11InputWorker() override { shutdown(); }

    void start()
    {
        if (m_running) {
            report(true, {});
            return;
        }
        QString problem;
        if (!open(&problem)) {
            close();
            if (problem != m_lastProblem)
                console::line(QStringLiteral("[X11InputBackend] Cannot watch the keyboard: ") + problem);
            m_lastProblem = problem;
            report(false, problem);
            return;
        }
        m_running = true;
        m_lastProblem.clear();
        // Grabs asked for before the backend was running.
        if (m_wantEscape)
            setEscapeGrabbed(true);
        if (m_wantChord)
            setChordKeysGrabbed(true);
        xcb_flush(m_ctrl);
        m_reader = std::thread([this] { readRecord(); });
        report(true, {});
    }

    void shutdown()
    {
        if (m_ctrl && m_context) {
            xcb_record_disable_context(m_ctrl, m_context);
            xcb_flush(m_ctrl);
        }
        if (m_reader.joinable())
            m_reader.join();
        m_running = false;
        close();
    }

    void tapSpace()
    {
        if (!m_running || !m_spaceCode)
            return;
        // The key monitor settled the press as a tap: it no longer needs the
        // keyboard held for it (keys still waiting for a verdict may).
        m_spaceResolved = true;
        releaseKeyboard();
        ungrabLocks(m_spaceCode);
        releaseIfDown(m_spaceCode);
        post(m_spaceCode, true, true);
        post(m_spaceCode, false, true);
        grabLocks(m_spaceCode, false);
        if (holdWanted())
            holdKeyboard();
        xcb_flush(m_ctrl);
    }

    void paste()
    {
        if (!m_running || !m_controlCode || !m_vCode)
            return;
        // Carries no synthetic marker: the monitor sees it as ordinary keys.
        // It goes to the focused window even while keys are held back.
        const bool held = m_keyboardHeld;
        if (held)
            releaseKeyboard();
        post(m_controlCode, true, false);
        post(m_vCode, true, false);
        post(m_vCode, false, false);
        post(m_controlCode, false, false);
        if (held && holdWanted())
            holdKeyboard();
        xcb_flush(m_ctrl);
    }

    void setEscapeGrabbed(bool grabbed)
    {
        m_wantEscape = grabbed;
        if (!m_running || !m_escapeCode || grabbed == m_escapeGrabbed)
            return;
        m_escapeGrabbed = grabbed;
        if (grabbed) {
            if (!grabLocks(m_escapeCode, true))
                warnOnce(QStringLiteral("Escape"));
        } else {
            ungrabLocks(m_escapeCode);
        }
        xcb_flush(m_ctrl);
    }

    void setChordKeysGrabbed(bool grabbed)
    {
        m_wantChord = grabbed;
        if (!m_running || grabbed == m_chordGrabbed)
            return;
        m_chordGrabbed = grabbed;
        for (const auto& [key, code] : chordKeys()) {
            if (!code)
                continue;
            if (grabbed) {
                if (!grabAllModifiers(code))
                    warnOnce(QStringLiteral("the %1 key").arg(key.toUpper()));
            } else {
                xcb_ungrab_key(m_ctrl, code, m_root, XCB_MOD_MASK_ANY);
            }
        }
        xcb_flush(m_ctrl);
    }

    // The main thread's verdict on an intercepted key: give it back to the
    // focused window (`replay`) or keep it. Once nothing is waiting any more,
    // the keyboard is let go.
    void settle(quint8 keycode, bool press, bool replayIt)
    {
        if (!m_running)
            return;
        if (m_awaitingVerdicts > 0)
            --m_awaitingVerdicts;
        if (replayIt)
            replay(keycode, press);
        if (m_keyboardHeld && !holdWanted())
            releaseKeyboard();
        xcb_flush(m_ctrl);
    }

    // Gives an intercepted key back to the focused window.
    void replay(quint8 keycode, bool press)
    {
        // Giving back a spacebar press means the monitor does not use it for
        // push-to-talk.
        if (press && keycode == m_spaceCode)
            m_spaceResolved = true;
        releaseKeyboard();
        const bool passive = isPassivelyGrabbed(keycode);
        if (press && passive)
            ungrabPassive(keycode);
        if (press)
            releaseIfDown(keycode);
        post(keycode, press, true);
        if (press && passive)
            grabPassive(keycode);
        if (holdWanted())
            holdKeyboard();
    }

    void onRecorded(const std::vector<RawKey>& keys)
    {
        if (!m_running)
            return;
        syncControl();
        for (const RawKey& raw : keys)
            handleRecorded(raw);
        xcb_flush(m_ctrl);
    }

    // Makes sure the server has processed every request sent so far.
    void flush()
    {
        if (m_running)
            free(xcb_get_input_focus_reply(m_ctrl, xcb_get_input_focus(m_ctrl), nullptr));
    }

    void onReaderEnded()
    {
        if (!m_running)
            return;
        if (m_reader.joinable())
            m_reader.join();
        m_running = false;
        close();
        const QString problem = QStringLiteral("lost the connection to the X display");
        console::line(QStringLiteral("[X11InputBackend] Cannot watch the keyboard: ") + problem);
        m_lastProblem = problem;
        report(false, problem);
    }

private:
    // --- connections -----------------------------------------------------

    bool open(QString* problem)
    {
        const char* name = m_display.isEmpty() ? nullptr : m_display.constData();
        int screenNumber = 0;
        m_ctrl = xcb_connect(name, &screenNumber);
        if (!m_ctrl || xcb_connection_has_error(m_ctrl)) {
            *problem = QStringLiteral("the X display cannot be reached");
            return false;
        }
        m_data = xcb_connect(name, nullptr);
        if (!m_data || xcb_connection_has_error(m_data)) {
            *problem = QStringLiteral("the X display cannot be reached");
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_ctrl));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.data) {
            *problem = QStringLiteral("the X display has no screen");
            return false;
        }
        m_root = it.data->root;

        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_ctrl, &xcb_test_id);
        if (!xtest || !xtest->present) {
            *problem = QStringLiteral("the X server lacks the XTEST extension");
            return false;
        }
        const xcb_query_extension_reply_t* record = xcb_get_extension_data(m_ctrl, &xcb_record_id);
        if (!record || !record->present) {
            *problem = QStringLiteral("the X server lacks the RECORD extension");
            return false;
        }
        // Auto-repeat without the fake releases between repeats, for the keys
        // delivered to our grabs.
        if (auto* use = xcb_xkb_use_extension_reply(m_ctrl, xcb_xkb_use_extension(m_ctrl, 1, 0), nullptr)) {
            if (use->supported) {
                const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
                free(xcb_xkb_per_client_flags_reply(
                    m_ctrl, xcb_xkb_per_client_flags(m_ctrl, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
            }
            free(use);
        }

        loadKeyboardMapping();
        if (!m_spaceCode) {
            *problem = QStringLiteral("the keyboard has no spacebar");
            return false;
        }

        m_context = xcb_generate_id(m_ctrl);
        xcb_record_range_t range{};
        range.device_events.first = XCB_KEY_PRESS;
        range.device_events.last = XCB_KEY_RELEASE;
        xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
        if (xcb_generic_error_t* e = xcb_request_check(
                m_ctrl, xcb_record_create_context_checked(m_ctrl, m_context, 0, 1, 1, &clients, &range))) {
            free(e);
            m_context = 0;
            *problem = QStringLiteral("the X server refused to record key events");
            return false;
        }

        if (!grabLocks(m_spaceCode, true)) {
            ungrabLocks(m_spaceCode);
            *problem = QStringLiteral("another program holds the spacebar (is Wendra already running?)");
            return false;
        }
        xcb_flush(m_ctrl);
        return true;
    }

    void close()
    {
        if (m_context && m_ctrl && !xcb_connection_has_error(m_ctrl)) {
            xcb_record_free_context(m_ctrl, m_context);
            xcb_flush(m_ctrl);
        }
        m_context = 0;
        if (m_symbols) {
            xcb_key_symbols_free(m_symbols);
            m_symbols = nullptr;
        }
        if (m_data) {
            xcb_disconnect(m_data);
            m_data = nullptr;
        }
        if (m_ctrl) {
            xcb_disconnect(m_ctrl);
            m_ctrl = nullptr;
        }
        m_escapeGrabbed = m_chordGrabbed = false;
        m_keyboardHeld = m_spaceHeld = false;
        m_awaitingVerdicts = 0;
        m_evidence.clear();
        m_posted.clear();
        m_down.fill(false);
        m_xtestDown.fill(false);
    }

    void report(bool ready, const QString& problem)
    {
        X11InputBackend* backend = m_backend;
        QMetaObject::invokeMethod(
            backend, [backend, ready, problem] { backend->onStatus(ready, problem); }, Qt::QueuedConnection);
    }

    // Runs on the reader thread: blocks on RECORD replies until the context
    // is disabled or the display goes away, handing batches to the worker.
    void readRecord()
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

    // --- keyboard mapping ------------------------------------------------

    void loadKeyboardMapping()
    {
        if (m_symbols)
            xcb_key_symbols_free(m_symbols);
        m_symbols = xcb_key_symbols_alloc(m_ctrl);
        m_keyName.fill(InputKey::other);
        m_isModifier.fill(false);
        auto codeOf = [this](xcb_keysym_t sym, InputKey name) -> quint8 {
            quint8 first = 0;
            if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym)) {
                for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) {
                    if (!first)
                        first = *c;
                    if (name != InputKey::other)
                        m_keyName[*c] = name;
                }
                free(codes);
            }
            return first;
        };
        m_spaceCode = codeOf(XK_space, InputKey::space);
        m_escapeCode = codeOf(XK_Escape, InputKey::escape);
        m_cCode = codeOf(XK_c, InputKey::c);
        m_tCode = codeOf(XK_t, InputKey::t);
        m_rCode = codeOf(XK_r, InputKey::r);
        m_dCode = codeOf(XK_d, InputKey::d);
        m_sCode = codeOf(XK_s, InputKey::s);
        m_vCode = codeOf(XK_v, InputKey::v);
        m_controlCode = codeOf(XK_Control_L, InputKey::other);
        const quint8 numLock = codeOf(XK_Num_Lock, InputKey::other);

        m_numLockMask = XCB_MOD_MASK_2;
        if (auto* map = xcb_get_modifier_mapping_reply(m_ctrl, xcb_get_modifier_mapping(m_ctrl), nullptr)) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
            const int perModifier = map->keycodes_per_modifier;
            for (int mod = 0; mod < 8; ++mod) {
                for (int k = 0; k < perModifier; ++k) {
                    const xcb_keycode_t code = codes[mod * perModifier + k];
                    if (!code)
                        continue;
                    m_isModifier[code] = true;
                    if (numLock && code == numLock)
                        m_numLockMask = quint16(1u << mod);
                }
            }
            free(map);
        }
    }

    std::array<std::pair<QString, quint8>, 5> chordKeys() const
    {
        return {{{QStringLiteral("c"), m_cCode},
                 {QStringLiteral("t"), m_tCode},
                 {QStringLiteral("r"), m_rCode},
                 {QStringLiteral("d"), m_dCode},
                 {QStringLiteral("s"), m_sCode}}};
    }

    bool isChordCode(quint8 code) const
    {
        return code && (code == m_cCode || code == m_tCode || code == m_rCode || code == m_dCode || code == m_sCode);
    }

    // --- grabs -----------------------------------------------------------

    std::array<quint16, 4> lockCombinations() const
    {
        return {0, XCB_MOD_MASK_LOCK, m_numLockMask, quint16(XCB_MOD_MASK_LOCK | m_numLockMask)};
    }

    // Grabs the key alone, with any Caps Lock / Num Lock state. `checked`
    // waits for the server's answer and reports BadAccess.
    bool grabLocks(quint8 code, bool checked)
    {
        bool ok = true;
        std::vector<xcb_void_cookie_t> cookies;
        for (quint16 mods : lockCombinations()) {
            if (checked)
                cookies.push_back(xcb_grab_key_checked(m_ctrl, 1, m_root, mods, code, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
            else
                xcb_grab_key(m_ctrl, 1, m_root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        for (xcb_void_cookie_t c : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(m_ctrl, c)) {
                ok = false;
                free(e);
            }
        }
        return ok;
    }

    void ungrabLocks(quint8 code)
    {
        for (quint16 mods : lockCombinations())
            xcb_ungrab_key(m_ctrl, code, m_root, mods);
    }

    // Grabs the key with every modifier combination. One request for all
    // first; if another client holds some combination that fails entirely,
    // so the combinations are then grabbed one by one.
    bool grabAllModifiers(quint8 code)
    {
        if (xcb_generic_error_t* e = xcb_request_check(
                m_ctrl, xcb_grab_key_checked(m_ctrl, 1, m_root, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC))) {
            free(e);
        } else {
            return true;
        }
        std::vector<xcb_void_cookie_t> cookies;
        cookies.reserve(256);
        for (int mods = 0; mods < 256; ++mods)
            cookies.push_back(xcb_grab_key_checked(m_ctrl, 1, m_root, quint16(mods), code, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        bool all = true;
        for (xcb_void_cookie_t c : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(m_ctrl, c)) {
                all = false;
                free(e);
            }
        }
        return all;
    }

    bool isPassivelyGrabbed(quint8 code) const
    {
        return code == m_spaceCode || (m_escapeGrabbed && code == m_escapeCode)
               || (m_chordGrabbed && isChordCode(code));
    }

    void ungrabPassive(quint8 code)
    {
        if (isChordCode(code))
            xcb_ungrab_key(m_ctrl, code, m_root, XCB_MOD_MASK_ANY);
        else
            ungrabLocks(code);
    }

    void grabPassive(quint8 code)
    {
        if (isChordCode(code)) {
            for (int mods = 0; mods < 256; ++mods)
                xcb_grab_key(m_ctrl, 1, m_root, quint16(mods), code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        } else {
            grabLocks(code, false);
        }
    }

    // Ends whichever keyboard grab is active for us: the one a grabbed key's
    // press started, or one we took to keep keys coming while the spacebar
    // is held.
    // The keyboard stays held (every key comes to us, to be given back in
    // order) from an intercepted spacebar press until the monitor has settled
    // it and has given its verdict on every key intercepted meanwhile. A tap
    // is thus typed before the keys that followed it, however fast they came
    // and however late the verdict.
    bool holdWanted() const { return (m_spaceHeld && !m_spaceResolved) || m_awaitingVerdicts > 0; }

    void releaseKeyboard()
    {
        xcb_ungrab_keyboard(m_ctrl, XCB_CURRENT_TIME);
        m_keyboardHeld = false;
    }

    void holdKeyboard()
    {
        xcb_discard_reply(m_ctrl, xcb_grab_keyboard(m_ctrl, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC)
                                      .sequence);
        m_keyboardHeld = true;
    }

    void warnOnce(const QString& what)
    {
        if (m_warned.contains(what))
            return;
        m_warned.insert(what);
        console::line(QStringLiteral("[X11InputBackend] Could not hold back %1: another program has grabbed it").arg(what));
    }

    // --- posting ---------------------------------------------------------

    void post(quint8 code, bool press, bool marked)
    {
        if (marked)
            m_posted.push_back({code, press, m_clock.elapsed()});
        m_xtestDown[code] = press;
        xcb_test_fake_input(m_ctrl, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    // The server ignores a press of a key it considers down already (the
    // user's finger is still on it): release it first, so the press we post
    // reaches the application.
    void releaseIfDown(quint8 code)
    {
        if (keyIsDownOnServer(code))
            post(code, false, true);
    }

    // --- observing -------------------------------------------------------

    // After this round trip every event the server sent to the control
    // connection before it is queued, so each recorded key already seen can
    // be matched against its delivery to our grab.
    void syncControl()
    {
        free(xcb_get_input_focus_reply(m_ctrl, xcb_get_input_focus(m_ctrl), nullptr));
        drainControl();
    }

    void drainControl()
    {
        const qint64 now = m_clock.elapsed();
        while (xcb_generic_event_t* ev = xcb_poll_for_event(m_ctrl)) {
            const quint8 type = ev->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(ev);
                m_evidence.push_back({type, k->detail, k->time, now});
            } else if (type == 0) {
                const auto* e = reinterpret_cast<const xcb_generic_error_t*>(ev);
                if (e->error_code == kBadAccess && e->major_code == XCB_GRAB_KEY)
                    warnOnce(QStringLiteral("a key"));
            } else if (type == XCB_MAPPING_NOTIFY) {
                refreshMapping();
            }
            free(ev);
        }
        while (!m_evidence.empty() && now - m_evidence.front().seenAt > kEvidenceLifetimeMs)
            m_evidence.pop_front();
    }

    void refreshMapping()
    {
        const quint8 oldSpace = m_spaceCode, oldEscape = m_escapeCode;
        const bool chords = m_chordGrabbed, escape = m_escapeGrabbed;
        if (chords)
            setChordKeysGrabbed(false);
        if (escape)
            ungrabLocks(oldEscape);
        ungrabLocks(oldSpace);
        loadKeyboardMapping();
        grabLocks(m_spaceCode, false);
        if (escape)
            grabLocks(m_escapeCode, false);
        if (chords)
            setChordKeysGrabbed(true);
    }

    bool takeEvidence(const RawKey& raw)
    {
        for (auto it = m_evidence.begin(); it != m_evidence.end(); ++it) {
            if (it->type == raw.type && it->keycode == raw.keycode && it->time == raw.time) {
                m_evidence.erase(it);
                return true;
            }
        }
        return false;
    }

    bool takePosted(quint8 code, bool press)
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

    bool keyIsDownOnServer(quint8 code)
    {
        bool down = true;
        if (auto* map = xcb_query_keymap_reply(m_ctrl, xcb_query_keymap(m_ctrl), nullptr)) {
            down = map->keys[code / 8] & (1 << (code % 8));
            free(map);
        }
        return down;
    }

    void handleRecorded(const RawKey& raw)
    {
        const bool press = raw.type == XCB_KEY_PRESS;
        X11KeyInfo info;
        info.keycode = raw.keycode;
        info.press = press;
        info.intercepted = takeEvidence(raw);
        info.synthetic = takePosted(raw.keycode, press);
        info.key = m_keyName[raw.keycode];
        info.modifierKey = m_isModifier[raw.keycode];
        info.modifiers = modifiersFromState(raw.state);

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
                if (press && !info.autoRepeat && info.intercepted) {
                    m_spaceHeld = true;
                    m_spaceResolved = false;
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

    X11InputBackend* m_backend;
    QByteArray m_display;
    QElapsedTimer m_clock;

    xcb_connection_t* m_ctrl = nullptr;
    xcb_connection_t* m_data = nullptr;
    xcb_window_t m_root = 0;
    xcb_record_context_t m_context = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
    std::thread m_reader;
    bool m_running = false;
    QString m_lastProblem;
    QSet<QString> m_warned;

    std::array<InputKey, 256> m_keyName{};
    std::array<bool, 256> m_isModifier{};
    quint8 m_spaceCode = 0, m_escapeCode = 0, m_cCode = 0, m_tCode = 0, m_rCode = 0, m_dCode = 0, m_sCode = 0,
           m_vCode = 0, m_controlCode = 0;
    quint16 m_numLockMask = XCB_MOD_MASK_2;

    bool m_wantEscape = false, m_escapeGrabbed = false;
    bool m_wantChord = false, m_chordGrabbed = false;
    bool m_keyboardHeld = false;   // we took an explicit keyboard grab
    int m_awaitingVerdicts = 0;    // intercepted keys handed to the main thread, no verdict yet
    bool m_spaceHeld = false;      // a real, intercepted spacebar press is down
    bool m_spaceResolved = false;  // ... and the monitor already settled it as a tap

    std::deque<Evidence> m_evidence;
    std::deque<PostedKey> m_posted;
    std::array<bool, 256> m_down{};       // real key state, for auto-repeat
    std::array<bool, 256> m_xtestDown{};  // keys our posts left down
};

X11InputBackend::X11InputBackend(const QByteArray& display, QObject* parent) : InputBackend(parent)
{
    m_thread.setObjectName(QStringLiteral("X11Input"));
    m_worker = new X11InputWorker(this, display);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

X11InputBackend::~X11InputBackend()
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete worker;
}

void X11InputBackend::start(EventHandler handler)
{
    m_handler = std::move(handler);
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->start(); }, Qt::QueuedConnection);
}

void X11InputBackend::onStatus(bool ready, const QString& problem)
{
    if (ready == m_ready && problem == m_problem)
        return;
    m_ready = ready;
    m_problem = problem;
    emit statusChanged();
}

void X11InputBackend::onKey(const X11KeyInfo& info)
{
    KeyVerdict verdict = KeyVerdict::pass;
    if (m_handler) {
        KeyEvent event;
        event.key = info.key;
        event.isDown = info.press;
        event.isAutoRepeat = info.autoRepeat;
        event.modifiers = info.modifiers;
        event.isModifierKey = info.modifierKey;
        event.isSynthetic = info.synthetic;
        event.isIntercepted = info.intercepted;
        verdict = m_handler(event);
    }
    if (!info.intercepted) {
        if (!info.press)
            m_swallowed.remove(info.keycode);
        return;
    }
    bool replay = !info.synthetic && verdict == KeyVerdict::pass;
    if (info.press && info.autoRepeat && m_swallowed.contains(info.keycode)) {
        // Repeats of a key whose press was kept away stay away, whatever
        // state the monitor has moved on to.
        replay = false;
    } else if (info.press) {
        if (verdict == KeyVerdict::drop)
            m_swallowed.insert(info.keycode);
        else if (!info.autoRepeat)
            m_swallowed.remove(info.keycode);
    } else if (m_swallowed.remove(info.keycode)) {
        replay = false;  // the release of a key whose press was kept away
    }
    // Every intercepted key gets an answer, so the worker knows when it may
    // let the keyboard go.
    X11InputWorker* worker = m_worker;
    const quint8 code = info.keycode;
    const bool press = info.press;
    QMetaObject::invokeMethod(worker, [worker, code, press, replay] { worker->settle(code, press, replay); },
                              Qt::QueuedConnection);
}

void X11InputBackend::tapSpace()
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->tapSpace(); }, Qt::QueuedConnection);
}

void X11InputBackend::postPaste()
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->paste(); }, Qt::QueuedConnection);
}

void X11InputBackend::setEscapeGrabbed(bool grabbed)
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, grabbed] { worker->setEscapeGrabbed(grabbed); }, Qt::QueuedConnection);
}

void X11InputBackend::setChordKeysGrabbed(bool grabbed)
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, grabbed] { worker->setChordKeysGrabbed(grabbed); },
                              Qt::QueuedConnection);
}

void X11InputBackend::waitUntilApplied()
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->flush(); }, Qt::BlockingQueuedConnection);
}
