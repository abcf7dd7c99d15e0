#include "platform/x11/X11InputBackend.h"

#include "platform/x11/X11InputWorker.h"

#include <QMetaObject>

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
