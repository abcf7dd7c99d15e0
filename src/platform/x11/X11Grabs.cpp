// The X11 worker's grabs: the spacebar's passive grab (with every Caps Lock
// / Num Lock state), Escape, the chord keys and the popup's keys while they
// matter, and holding the whole keyboard while verdicts are awaited.
#include "platform/x11/X11InputWorker.h"

#include "settings/ConsoleLine.h"

#include <X11/keysym.h>

#include <QTimer>
#include <cstdlib>

using x11input::characterOf;
using x11input::kUnrecordedHoldMs;

namespace {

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

}  // namespace

void X11InputWorker::setEscapeGrabbed(bool grabbed)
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

void X11InputWorker::setChordKeysGrabbed(bool grabbed)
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
void X11InputWorker::setPopupKeysGrabbed(bool grabbed)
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

void X11InputWorker::setChordKeys(const QStringList& characters)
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
void X11InputWorker::settle(quint8 keycode, bool press, bool replayIt, quint32 spacePress)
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
void X11InputWorker::releaseIfUnwanted()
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

std::array<quint16, 4> X11InputWorker::lockCombinations() const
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
bool X11InputWorker::grabLocks(quint8 code, bool checked)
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

void X11InputWorker::ungrabLocks(quint8 code)
{
    for (quint16 mods : lockCombinations())
        xcb_ungrab_key(m_ctrl, code, m_root, mods);
}

// Grabs the key with every modifier combination. One request for all
// first; if another client holds some combination that fails entirely,
// so the combinations are then grabbed one by one.
bool X11InputWorker::grabAllModifiers(quint8 code)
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

bool X11InputWorker::isPassivelyGrabbed(quint8 code) const
{
    return code == m_spaceCode || (m_escapeGrabbed && code == m_escapeCode)
           || (m_chordGrabbed && isChordCode(code)) || (m_popupGrabbed && code && m_popupCodes[code]);
}

void X11InputWorker::ungrabPassive(quint8 code)
{
    if (isChordCode(code))
        xcb_ungrab_key(m_ctrl, code, m_root, XCB_MOD_MASK_ANY);
    else
        ungrabLocks(code);
}

void X11InputWorker::grabPassive(quint8 code)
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
bool X11InputWorker::holdWanted() const
{
    return (m_spaceHeld && !m_spaceResolved) || m_awaitingVerdicts > 0 || m_spaceUnrecorded
           || hasFreshEvidence();
}

bool X11InputWorker::hasFreshEvidence() const
{
    const qint64 now = m_clock.elapsed();
    for (const Evidence& e : m_evidence)
        if (now - e.seenAt < kUnrecordedHoldMs)
            return true;
    return false;
}

void X11InputWorker::releaseKeyboard()
{
    xcb_ungrab_keyboard(m_ctrl, XCB_CURRENT_TIME);
    m_keyboardHeld = false;
}

void X11InputWorker::holdKeyboard()
{
    xcb_discard_reply(m_ctrl, xcb_grab_keyboard(m_ctrl, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC)
                                  .sequence);
    // A spacebar press may have frozen the keyboard (see grabLocks): it
    // goes on now, into this grab.
    xcb_allow_events(m_ctrl, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
    m_keyboardHeld = true;
}

void X11InputWorker::warnOnce(const QString& what)
{
    if (m_warned.contains(what))
        return;
    m_warned.insert(what);
    console::line(QStringLiteral("[X11InputBackend] Could not hold back %1: another program has grabbed it").arg(what));
}
