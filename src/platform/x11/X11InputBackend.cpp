#include "platform/x11/X11InputBackend.h"

#include "settings/ConsoleLine.h"

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>
// xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <X11/keysym.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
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
constexpr int kUnrecordedHoldMs = 1000;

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

// The character a keysym types: Latin-1 keysyms are their code point,
// 0x01000000 + U the Unicode ones; others type none we name.
QString characterOf(xcb_keysym_t sym)
{
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff))
        return QString(QChar(char16_t(sym)));
    if ((sym & 0xff000000) == 0x01000000)
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(&sym), 1);
    return {};
}

xcb_keysym_t keysymOf(const QString& character)
{
    const QList<uint> ucs = character.toLower().toUcs4();
    if (ucs.size() != 1)
        return 0;
    const uint u = ucs.front();
    if ((u >= 0x20 && u <= 0x7e) || (u >= 0xa0 && u <= 0xff))
        return u;
    return 0x01000000 | u;
}

// Makes a run of requests atomic for other clients: while the keyboard is
// let go to post keys, another client's XTest keys (a busy server may yield
// to it in the middle of a batch) must not reach the window in between.
// Real devices are not held up by it; their events fall between requests
// only in the microseconds the batch takes.
class ServerGrab {
public:
    explicit ServerGrab(xcb_connection_t* c) : m_c(c) { xcb_grab_server(m_c); }
    ~ServerGrab() { end(); }
    void end()
    {
        if (m_c)
            xcb_ungrab_server(m_c);
        m_c = nullptr;
    }

private:
    xcb_connection_t* m_c;
};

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
        if (m_wantPopup)
            setPopupKeysGrabbed(true);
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

    // Types the space of the spacebar press numbered `press` (see
    // X11KeyInfo::spacePress), which the key monitor settled as a tap.
    void tapSpace(quint32 press)
    {
        if (!m_running || !m_spaceCode)
            return;
        // A later press of the spacebar may be down already, not settled yet.
        const bool newerPress = press != m_spacePresses && m_spaceHeld;
        // The tapped press no longer needs the keyboard held for it (keys
        // still waiting for a verdict may).
        if (!newerPress)
            m_spaceResolved = true;
        // Ask before letting the keyboard go: a round trip between the ungrab
        // and the post would let keys typed meanwhile reach the application
        // ahead of the space.
        ServerGrab atomic(m_ctrl);  // from the question on: no other client's key may come between
        const bool spaceDown = keyIsDownOnServer(m_spaceCode);
        drainControl();  // a spacebar press that came meanwhile keeps the keyboard held
        releaseKeyboard();
        ungrabLocks(m_spaceCode);
        // The server ignores a press of a key it considers down already:
        // release it first.
        if (spaceDown)
            post(m_spaceCode, false, true);
        post(m_spaceCode, true, true);
        post(m_spaceCode, false, true);
        grabLocks(m_spaceCode, false);
        if (holdWanted())
            holdKeyboard();
        // When the key was down for a newer press and shares its device with
        // our posts (XTest on a virtual display), the server now has it up
        // and will drop that press's own release: end the press here, as the
        // quick tap of someone typing that it is.
        const bool newerPressEnded = newerPress && spaceDown && !keyIsDownOnServer(m_spaceCode);
        atomic.end();
        if (newerPressEnded)
            endSpacePressForTheUser();
        xcb_flush(m_ctrl);
    }

    void endSpacePressForTheUser()
    {
        m_spaceHeld = false;
        m_down[m_spaceCode] = false;
        X11KeyInfo info;
        info.keycode = m_spaceCode;
        info.press = false;
        info.intercepted = true;  // held back like the press: the verdict comes back
        info.key = InputKey::space;
        info.text = m_keyText[m_spaceCode];
        ++m_awaitingVerdicts;
        X11InputBackend* backend = m_backend;
        QMetaObject::invokeMethod(backend, [backend, info] { backend->onKey(info); }, Qt::QueuedConnection);
    }

    void paste()
    {
        if (!m_running || !m_controlCode || !m_vCode)
            return;
        // Carries no synthetic marker: the monitor sees it as ordinary keys.
        // It goes to the focused window even while keys are held back.
        const bool held = m_keyboardHeld;
        ServerGrab atomic(m_ctrl);
        if (held)
            releaseKeyboard();
        post(m_controlCode, true, false);
        post(m_vCode, true, false);
        post(m_vCode, false, false);
        post(m_controlCode, false, false);
        if (held && holdWanted())
            holdKeyboard();
        atomic.end();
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
        if (grabbed) {
            // The codes are looked up now, for the keys and the keyboard
            // layout of this moment, and kept until the matching ungrab.
            m_chordCodes.fill(false);
            for (const QString& key : m_chordChars) {
                const xcb_keysym_t sym = keysymOf(key);
                xcb_keycode_t* codes = sym ? xcb_key_symbols_get_keycode(m_symbols, sym) : nullptr;
                if (!codes || *codes == XCB_NO_SYMBOL) {
                    free(codes);
                    continue;
                }
                for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) {
                    if (m_chordCodes[*c] || *c == m_spaceCode || *c == m_escapeCode)
                        continue;
                    m_chordCodes[*c] = true;
                    if (!grabAllModifiers(*c))
                        warnOnce(QStringLiteral("the %1 key").arg(key.toUpper()));
                }
                free(codes);
            }
        } else {
            for (int code = 0; code < 256; ++code)
                if (m_chordCodes[code]) {
                    xcb_ungrab_key(m_ctrl, quint8(code), m_root, XCB_MOD_MASK_ANY);
                    // That ended the popup's grab of the same key too.
                    if (m_popupGrabbed && m_popupCodes[code])
                        grabLocks(quint8(code), false);
                }
            m_chordCodes.fill(false);
        }
        xcb_flush(m_ctrl);
    }

    // C and R pressed alone (any Caps Lock / Num Lock state), for the chord
    // popup while it shows a result. A chord key grab of the same key (every
    // modifier combination) includes these; whichever ends first leaves the
    // other's combinations grabbed.
    void setPopupKeysGrabbed(bool grabbed)
    {
        m_wantPopup = grabbed;
        if (!m_running || grabbed == m_popupGrabbed)
            return;
        m_popupGrabbed = grabbed;
        if (grabbed) {
            m_popupCodes.fill(false);
            for (xcb_keysym_t sym : {xcb_keysym_t(XK_c), xcb_keysym_t(XK_r)}) {
                xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym);
                for (xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c) {
                    if (m_popupCodes[*c] || *c == m_spaceCode || *c == m_escapeCode)
                        continue;
                    m_popupCodes[*c] = true;
                    if (!grabLocks(*c, true))
                        warnOnce(QStringLiteral("the %1 key").arg(characterOf(sym).toUpper()));
                }
                free(codes);
            }
        } else {
            for (int code = 0; code < 256; ++code)
                if (m_popupCodes[code] && !isChordCode(quint8(code)))
                    ungrabLocks(quint8(code));
            m_popupCodes.fill(false);
        }
        xcb_flush(m_ctrl);
    }

    void setChordKeys(const QStringList& characters)
    {
        const bool grabbed = m_chordGrabbed;
        if (grabbed)
            setChordKeysGrabbed(false);
        m_chordChars = characters;
        if (grabbed)
            setChordKeysGrabbed(true);
    }

    // The main thread's verdict on an intercepted key: give it back to the
    // focused window (`replay`) or keep it. Once nothing is waiting any more,
    // the keyboard is let go.
    void settle(quint8 keycode, bool press, bool replayIt, quint32 spacePress)
    {
        if (!m_running)
            return;
        if (m_awaitingVerdicts > 0)
            --m_awaitingVerdicts;
        if (replayIt)
            replay(keycode, press, spacePress);
        releaseIfUnwanted();
        xcb_flush(m_ctrl);
    }

    // Lets the keyboard go once nothing needs it held.
    void releaseIfUnwanted()
    {
        if (!m_running || !m_keyboardHeld || holdWanted())
            return;
        // Keys the server has already given us must keep it held.
        syncControl();
        if (!holdWanted()) {
            releaseKeyboard();
        } else if (!m_recheckQueued) {
            // Only unrecorded deliveries may keep it: look again when they
            // stop counting, even if no other key comes.
            m_recheckQueued = true;
            QTimer::singleShot(kUnrecordedHoldMs, this, [this] {
                m_recheckQueued = false;
                releaseIfUnwanted();
                if (m_running)
                    xcb_flush(m_ctrl);
            });
        }
        xcb_flush(m_ctrl);
    }

    // Gives an intercepted key back to the focused window.
    void replay(quint8 keycode, bool press, quint32 spacePress = 0)
    {
        // Giving back the latest spacebar press means the monitor does not
        // use it for push-to-talk.
        if (press && keycode == m_spaceCode && spacePress == m_spacePresses)
            m_spaceResolved = true;
        // Every round trip comes before the keyboard is let go (see tapSpace).
        ServerGrab atomic(m_ctrl);
        const bool down = press && keyIsDownOnServer(keycode);
        drainControl();
        releaseKeyboard();
        const bool passive = isPassivelyGrabbed(keycode);
        if (press && passive)
            ungrabPassive(keycode);
        if (down)
            post(keycode, false, true);
        post(keycode, press, true);
        if (press && passive)
            grabPassive(keycode);
        if (holdWanted())
            holdKeyboard();
        atomic.end();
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

        // Owner changes of the clipboard: a chord acts only on a fresh copy.
        m_xfixesEvent = 0;
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_ctrl, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            free(xcb_xfixes_query_version_reply(m_ctrl, xcb_xfixes_query_version(m_ctrl, 5, 0), nullptr));
            xcb_intern_atom_reply_t* atom =
                xcb_intern_atom_reply(m_ctrl, xcb_intern_atom(m_ctrl, 0, 9, "CLIPBOARD"), nullptr);
            if (atom) {
                xcb_xfixes_select_selection_input(m_ctrl, m_root, atom->atom,
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
                m_xfixesEvent = xfixes->first_event;
                m_clipboardAtom = atom->atom;
                free(atom);
            }
        }
        if (!m_xfixesEvent)
            console::line(QStringLiteral("[X11InputBackend] Chords are off: the X server cannot report copies (no "
                                       "XFIXES extension)"));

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
        m_escapeGrabbed = m_chordGrabbed = m_popupGrabbed = false;
        m_keyboardHeld = m_spaceHeld = m_spaceUnrecorded = false;
        m_chordCodes.fill(false);
        m_popupCodes.fill(false);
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
        codeOf(XK_t, InputKey::t);
        codeOf(XK_r, InputKey::r);
        codeOf(XK_d, InputKey::d);
        codeOf(XK_s, InputKey::s);
        m_vCode = codeOf(XK_v, InputKey::v);
        for (int code = 8; code < 256; ++code)
            m_keyText[code] = characterOf(xcb_key_symbols_get_keysym(m_symbols, xcb_keycode_t(code), 0));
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

    bool isChordCode(quint8 code) const { return code && m_chordCodes[code]; }

    // --- grabs -----------------------------------------------------------

    std::array<quint16, 4> lockCombinations() const
    {
        return {0, XCB_MOD_MASK_LOCK, m_numLockMask, quint16(XCB_MOD_MASK_LOCK | m_numLockMask)};
    }

    // Grabs the key alone, with any Caps Lock / Num Lock state. `checked`
    // waits for the server's answer and reports BadAccess.
    //
    // The spacebar's grab freezes the keyboard when it activates (synchronous
    // keyboard mode): keys typed after the press wait in the server until
    // the worker has taken the keyboard for itself (handleRecorded), so none
    // can slip past a space still to be typed.
    bool grabLocks(quint8 code, bool checked)
    {
        const quint8 mode = code == m_spaceCode ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
        bool ok = true;
        std::vector<xcb_void_cookie_t> cookies;
        for (quint16 mods : lockCombinations()) {
            if (checked)
                cookies.push_back(xcb_grab_key_checked(m_ctrl, 1, m_root, mods, code, XCB_GRAB_MODE_ASYNC, mode));
            else
                xcb_grab_key(m_ctrl, 1, m_root, mods, code, XCB_GRAB_MODE_ASYNC, mode);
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
               || (m_chordGrabbed && isChordCode(code)) || (m_popupGrabbed && code && m_popupCodes[code]);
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
    //
    // Keys the server has already given to our grab but whose record has not
    // been handled yet count as waiting too: letting go before them would
    // let the next keys reach the window ahead of their replay. (A delivery
    // whose record never comes stops counting after kUnrecordedHoldMs.)
    bool holdWanted() const
    {
        return (m_spaceHeld && !m_spaceResolved) || m_awaitingVerdicts > 0 || m_spaceUnrecorded
               || hasFreshEvidence();
    }

    bool hasFreshEvidence() const
    {
        const qint64 now = m_clock.elapsed();
        for (const Evidence& e : m_evidence)
            if (now - e.seenAt < kUnrecordedHoldMs)
                return true;
        return false;
    }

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
        // A spacebar press may have frozen the keyboard (see grabLocks): it
        // goes on now, into this grab.
        xcb_allow_events(m_ctrl, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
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

    void refreshMapping()
    {
        const quint8 oldSpace = m_spaceCode, oldEscape = m_escapeCode;
        const bool chords = m_chordGrabbed, escape = m_escapeGrabbed, popup = m_popupGrabbed;
        if (chords)
            setChordKeysGrabbed(false);
        if (popup)
            setPopupKeysGrabbed(false);
        if (escape)
            ungrabLocks(oldEscape);
        ungrabLocks(oldSpace);
        loadKeyboardMapping();
        grabLocks(m_spaceCode, false);
        if (escape)
            grabLocks(m_escapeCode, false);
        if (chords)
            setChordKeysGrabbed(true);
        if (popup)
            setPopupKeysGrabbed(true);
    }

    // WM_CLASS of the window with the keyboard focus, or of the nearest
    // ancestor that has one (the focus may sit on a child of the client).
    QStringList focusWindowClasses()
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
    quint64 clipboardChangesBefore(quint32 time)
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
    bool focusOwnsClipboard()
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
    std::array<QString, 256> m_keyText{};
    quint8 m_spaceCode = 0, m_escapeCode = 0, m_cCode = 0, m_vCode = 0, m_controlCode = 0;
    // Second keys of the chords, as characters, and the codes grabbed for them.
    QStringList m_chordChars{QStringLiteral("C"), QStringLiteral("T"), QStringLiteral("R"), QStringLiteral("D"),
                             QStringLiteral("S")};
    std::array<bool, 256> m_chordCodes{};
    // XFIXES: the first event code, and the CLIPBOARD owner changes seen.
    quint8 m_xfixesEvent = 0;
    xcb_atom_t m_clipboardAtom = XCB_NONE;
    std::deque<quint32> m_clipboardChangeTimes;  // server times of recent owner changes
    quint64 m_clipboardChangesPruned = 0;
    quint16 m_numLockMask = XCB_MOD_MASK_2;

    bool m_wantEscape = false, m_escapeGrabbed = false;
    bool m_wantChord = false, m_chordGrabbed = false;
    bool m_wantPopup = false, m_popupGrabbed = false;
    std::array<bool, 256> m_popupCodes{};  // C and R, grabbed for the chord popup
    bool m_keyboardHeld = false;   // we took an explicit keyboard grab
    bool m_recheckQueued = false;
    bool m_spaceUnrecorded = false;  // our grab took a spacebar press whose record is still to come
    int m_awaitingVerdicts = 0;    // intercepted keys handed to the main thread, no verdict yet
    bool m_spaceHeld = false;      // a real, intercepted spacebar press is down
    bool m_spaceResolved = false;  // ... and the monitor already settled it as a tap
    quint32 m_spacePresses = 0;    // intercepted spacebar presses so far (numbers them)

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
    if (info.spacePress)
        m_lastSpacePress = info.spacePress;
    if (m_handler) {
        KeyEvent event;
        event.key = info.key;
        event.isDown = info.press;
        event.isAutoRepeat = info.autoRepeat;
        event.modifiers = info.modifiers;
        event.isModifierKey = info.modifierKey;
        event.isSynthetic = info.synthetic;
        event.isIntercepted = info.intercepted;
        event.text = info.text;
        event.focusWindowClasses = info.focusWindowClasses;
        event.clipboardChanges = info.clipboardChanges;
        event.focusOwnsClipboard = info.focusOwnsClipboard;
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
    const quint32 spacePress = info.spacePress;
    QMetaObject::invokeMethod(
        worker, [worker, code, press, replay, spacePress] { worker->settle(code, press, replay, spacePress); },
        Qt::QueuedConnection);
}

void X11InputBackend::tapSpace()
{
    X11InputWorker* worker = m_worker;
    const quint32 press = m_lastSpacePress;
    QMetaObject::invokeMethod(worker, [worker, press] { worker->tapSpace(press); }, Qt::QueuedConnection);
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

void X11InputBackend::setPopupKeysGrabbed(bool grabbed)
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, grabbed] { worker->setPopupKeysGrabbed(grabbed); },
                              Qt::QueuedConnection);
}

void X11InputBackend::setChordKeys(const QStringList& characters)
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, characters] { worker->setChordKeys(characters); },
                              Qt::QueuedConnection);
}

void X11InputBackend::waitUntilApplied()
{
    X11InputWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->flush(); }, Qt::BlockingQueuedConnection);
}
