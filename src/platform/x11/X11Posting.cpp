// The X11 worker's XTest posts: the space of a tapped spacebar, the paste
// (Ctrl+V) and the replay of intercepted keys, each done atomically for
// other clients, with the keyboard let go for it.
#include "platform/x11/X11InputWorker.h"

#include <xcb/xtest.h>

#include <QMetaObject>

namespace {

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

// Types the space of the spacebar press numbered `press` (see
// X11KeyInfo::spacePress), which the key monitor settled as a tap.
void X11InputWorker::tapSpace(quint32 press)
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

void X11InputWorker::endSpacePressForTheUser()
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

void X11InputWorker::paste()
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

// Gives an intercepted key back to the focused window.
void X11InputWorker::replay(quint8 keycode, bool press, quint32 spacePress)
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

void X11InputWorker::post(quint8 code, bool press, bool marked)
{
    if (marked)
        m_posted.push_back({code, press, m_clock.elapsed()});
    m_xtestDown[code] = press;
    xcb_test_fake_input(m_ctrl, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}
