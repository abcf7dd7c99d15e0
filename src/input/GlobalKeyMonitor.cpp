#include "input/GlobalKeyMonitor.h"

#include "core/DictationSession.h"
#include "core/NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

GlobalKeyMonitor::GlobalKeyMonitor(InputBackend* backend, Scheduler* scheduler, NotificationCenter* center,
                                   DictationSession* session, QObject* parent)
    : QObject(parent),
      m_backend(backend),
      m_scheduler(scheduler ? *scheduler : Scheduler::eventLoop()),
      m_center(center ? *center : NotificationCenter::shared()),
      m_ownedSession(session ? nullptr : std::make_unique<DictationSession>()),
      m_session(session ? session : m_ownedSession.get())
{
    Q_ASSERT(backend);
    init();
}

GlobalKeyMonitor::~GlobalKeyMonitor()
{
    cancelLongPressTimer();
    if (m_backend)
        disconnect(m_backend, nullptr, this, nullptr);
}

void GlobalKeyMonitor::init()
{
    m_chordDetector = new ChordDetector(&m_scheduler, &m_center, this);
    // The chord keys are held back only while a second key would count.
    connect(m_chordDetector, &ChordDetector::chordWindowChanged, this, [this](bool open) {
        if (open)
            m_backend->setChordKeys(m_chordDetector->secondKeys());
        m_backend->setChordKeysGrabbed(open);
    });
    connect(m_backend, &InputBackend::statusChanged, this, &GlobalKeyMonitor::onBackendStatusChanged);
    connect(m_session, &DictationSession::phaseChanged, this, &GlobalKeyMonitor::onPhaseChanged, Qt::DirectConnection);
}

void GlobalKeyMonitor::start()
{
    if (m_isEnabled)
        return;
    m_backend->start([this](const KeyEvent& event) { return handleKeyEvent(event); });
}

void GlobalKeyMonitor::onBackendStatusChanged()
{
    if (!m_isEnabled && m_backend->canObserveAndInject()) {
        m_isEnabled = true;
        emit isEnabledChanged(true);
        updateEscapeGrab();
    }
}

AppState GlobalKeyMonitor::currentState() const
{
    return m_session->phase();
}

void GlobalKeyMonitor::setCurrentState(AppState state)
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_session->setPhase(state);
}

// Every change of the phase, whoever made it (this monitor, the pipeline).
void GlobalKeyMonitor::onPhaseChanged(AppState state)
{
    if (state != AppState::pending)
        m_pendingIsRemote = false;
    emit currentStateChanged(state);
    updateEscapeGrab();
}

void GlobalKeyMonitor::updateEscapeGrab()
{
    const bool want = currentState() != AppState::idle || (isChordPopupVisible && isChordPopupVisible());
    if (want != m_escapeGrabbed) {
        m_escapeGrabbed = want;
        m_backend->setEscapeGrabbed(want);
    }
    const bool popupKeys = chordPopupTakesKeys && chordPopupTakesKeys();
    if (popupKeys != m_popupKeysGrabbed) {
        m_popupKeysGrabbed = popupKeys;
        m_backend->setPopupKeysGrabbed(popupKeys);
    }
}

KeyVerdict GlobalKeyMonitor::handleKeyEvent(const KeyEvent& event)
{
    // Our own replayed keys, and modifier keys (which only change the
    // modifiers of later keys), go through untouched.
    if (event.isSynthetic || event.isModifierKey)
        return KeyVerdict::pass;

    if (event.isDown && m_chordDetector->handleKeyDown(event, currentState()))
        return KeyVerdict::drop;

    // The chord popup's keys, held back for it while it shows a result.
    constexpr Qt::KeyboardModifiers anyModifier =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (m_popupKeysGrabbed && event.isIntercepted && currentState() == AppState::idle &&
        (event.key == InputKey::c || event.key == InputKey::r) && !(event.modifiers & anyModifier)) {
        if (event.isDown && !event.isAutoRepeat) {
            const InputKey key = event.key;
            QMetaObject::invokeMethod(
                this, [this, key] { if (chordPopupKeyPressed) chordPopupKeyPressed(key); }, Qt::QueuedConnection);
        }
        return KeyVerdict::drop;
    }

    if (event.key == InputKey::escape)
        return handleEscape(event);
    if (event.key == InputKey::space)
        return event.isDown ? handleSpaceDown(event) : handleSpaceUp();

    // Typing rollover: another key going down while the spacebar is still
    // pending means the user is typing, not dictating. Give the space back
    // now, so that it lands before this key, instead of on release after it.
    if (event.isDown && !event.isAutoRepeat && currentState() == AppState::pending && !m_pendingIsRemote) {
        cancelLongPressTimer();
        setCurrentState(AppState::idle);
        m_backend->tapSpace();
    }
    return KeyVerdict::pass;
}

KeyVerdict GlobalKeyMonitor::handleSpaceDown(const KeyEvent& event)
{
    // A space that another program already received (for example one held
    // with a modifier the backend does not hold back) is not push-to-talk.
    if (!event.isIntercepted)
        return KeyVerdict::pass;
    if (event.isAutoRepeat) {
        if (m_holdEndedEarly)
            return KeyVerdict::drop;  // still the hold whose recording ended at its limit
        return (currentState() == AppState::pending || currentState() == AppState::recording) ? KeyVerdict::drop
                                                                                              : KeyVerdict::pass;
    }
    m_holdEndedEarly = false;
    switch (currentState()) {
    case AppState::pending:
    case AppState::recording:
        return KeyVerdict::drop;
    case AppState::idle:
        setCurrentState(AppState::pending);
        startLongPressTimer();
        return KeyVerdict::drop;
    case AppState::transcribing:
    case AppState::formatting:
    case AppState::injecting:
        // Spaces can be typed while a transcript is being processed.
        return KeyVerdict::pass;
    }
    return KeyVerdict::pass;
}

KeyVerdict GlobalKeyMonitor::handleSpaceUp()
{
    switch (currentState()) {
    case AppState::recording:
        setCurrentState(AppState::transcribing);
        m_center.post(Notifications::stopRecording);
        return KeyVerdict::drop;
    case AppState::pending:
        // Released before the threshold: the user gets one ordinary space.
        cancelLongPressTimer();
        setCurrentState(AppState::idle);
        m_backend->tapSpace();
        return KeyVerdict::drop;
    default:
        if (m_holdEndedEarly) {
            m_holdEndedEarly = false;
            return KeyVerdict::drop;
        }
        return KeyVerdict::pass;
    }
}

void GlobalKeyMonitor::endRecording()
{
    if (currentState() != AppState::recording)
        return;
    // A key still held: its repeats and its release are ours (a remote hold
    // has none; the next press of the key clears this).
    m_holdEndedEarly = true;
    handleSpaceUp();
}

KeyVerdict GlobalKeyMonitor::handleEscape(const KeyEvent& event)
{
    if (!event.isDown)
        return KeyVerdict::pass;
    if (isChordPopupVisible && isChordPopupVisible()) {
        QMetaObject::invokeMethod(
            this, [this] { if (dismissChordPopup) dismissChordPopup(); }, Qt::QueuedConnection);
        return KeyVerdict::drop;
    }
    if (currentState() != AppState::idle) {
        cancelLongPressTimer();
        if (cancelNow)
            cancelNow();
        setCurrentState(AppState::idle);
        m_center.post(Notifications::cancelPipeline);
        return KeyVerdict::drop;
    }
    return KeyVerdict::pass;
}

void GlobalKeyMonitor::startLongPressTimer()
{
    cancelLongPressTimer();
    m_longPressTimer = m_scheduler.schedule(m_longPressThreshold, this, [this] {
        m_longPressTimer = 0;
        if (currentState() == AppState::pending) {
            setCurrentState(AppState::recording);
            m_center.post(Notifications::startRecording);
        }
    });
}

void GlobalKeyMonitor::cancelLongPressTimer()
{
    if (m_longPressTimer != 0) {
        m_scheduler.cancel(m_longPressTimer);
        m_longPressTimer = 0;
    }
}

void GlobalKeyMonitor::handleRemoteAction(RemoteAction action)
{
    switch (action) {
    case RemoteAction::press:
        if (currentState() == AppState::idle) {
            handleSpaceDown(KeyEvent{InputKey::space});
            m_pendingIsRemote = true;
        }
        return;
    case RemoteAction::release:
        if (currentState() == AppState::pending) {
            cancelLongPressTimer();
            setCurrentState(AppState::idle);
        } else if (currentState() == AppState::recording) {
            handleSpaceUp();
        }
        return;
    case RemoteAction::toggle:
        if (currentState() == AppState::idle || currentState() == AppState::pending) {
            cancelLongPressTimer();
            setCurrentState(AppState::recording);
            m_center.post(Notifications::startRecording);
        } else if (currentState() == AppState::recording) {
            handleSpaceUp();
        }
        return;
    case RemoteAction::cancel:
        handleEscape(KeyEvent{InputKey::escape});
        return;
    }
}
