/*
 * Runs the remote-desktop portal handshake as three requests, CreateSession, SelectDevices and
 * Start, with m_step recording which answer is awaited. onResponse takes each answer and either
 * sends the next request or calls fail(). Once Start grants a keyboard, the object is ready, and
 * send() types Ctrl+V as a chain of NotifyKeyboardKeycode calls, each sent only after the one
 * before has been answered. A paste asked for during the handshake is kept and sent after a short
 * warm-up. Any failure ends in Step::failed, from which start() may begin again.
 */
#include "platform/wayland/common/RemoteDesktopPaste.h"

#include "platform/wayland/common/PortalRequest.h"
#include "settings/ConsoleLine.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

namespace {
using portal::kPath;
using portal::kService;
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// Linux evdev key codes, which NotifyKeyboardKeycode expects.
constexpr int kLeftCtrl = 29, kLeftShift = 42, kV = 47;
// The keyboard bit of the portal's device-type bitmask, used both for "types" and for the granted
// "devices".
constexpr uint kKeyboard = 1;
// The pause after the warm-up Shift before a waiting paste is sent.
constexpr int kWarmUpMs = 300;
}  // namespace

RemoteDesktopPaste::RemoteDesktopPaste(std::function<QString()> loadToken, std::function<void(QString)> saveToken,
                                       QObject* parent)
    : QObject(parent), m_loadToken(std::move(loadToken)), m_saveToken(std::move(saveToken))
{
    // Reported through problem() until Start succeeds and clears it.
    m_problem = QStringLiteral("Waiting for permission to type: allow \"Remote interaction\" for Wendra when the desktop asks.");
}

void RemoteDesktopPaste::start()
{
    // Only idle or failed objects begin a handshake; one in progress or one already ready is left
    // alone.
    if (m_step != Step::idle && m_step != Step::failed)
        return;
    if (!QDBusConnection::sessionBus().isConnected())
        return fail(QStringLiteral("Wendra is not on the session bus, so it cannot ask the desktop for permission to type."));
    // The interface's version says whether permissions can be kept.
    QString problem;
    // Blocks for up to interfaceVersion's default timeout.
    m_version = portal::interfaceVersion(kInterface, &problem);
    if (m_version == 0)
        return fail(QStringLiteral("The desktop offers no remote-desktop portal (xdg-desktop-portal), so Wendra "
                                   "cannot type here: %1")
                        .arg(problem));
    m_step = Step::creating;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), portal::newToken());
    request(QStringLiteral("CreateSession"), {}, options);
}

void RemoteDesktopPaste::request(const QString& method, const QVariantList& leading, QVariantMap options)
{
    QVariantList args = leading;
    // Start takes a parent-window identifier between the session and the options; an empty string
    // means none.
    if (method == QLatin1String("Start"))
        args << QString();  // no parent window
    // With `this` as the context, the answer is dropped if this object is already gone.
    portal::request(this, kInterface, method, args, std::move(options), [this, method](const portal::Answer& answer) {
        if (!answer.callError.isEmpty())
            return fail(QStringLiteral("The desktop refused to let Wendra type (%1: %2).").arg(method, answer.callError));
        onResponse(answer.response, answer.results);
    });
}

void RemoteDesktopPaste::onResponse(uint response, const QVariantMap& results)
{
    // Any nonzero code ends the handshake; 1 is the user's refusal.
    if (response != 0) {
        return fail(response == 1 ? QStringLiteral("Permission to type was not given, so Wendra cannot paste: the text "
                                                   "stays on the clipboard. Restart Wendra to be asked again.")
                                  : QStringLiteral("The desktop could not start the typing session."));
    }
    switch (m_step) {
    case Step::creating: {
        m_session = results.value(QStringLiteral("session_handle")).toString();
        m_step = Step::selecting;
        QVariantMap options;
        options.insert(QStringLiteral("types"), kKeyboard);
        // persist_mode and restore_token are sent only from version 2; older portals get neither.
        if (m_version >= 2) {
            options.insert(QStringLiteral("persist_mode"), uint(2));  // until revoked
            if (m_loadToken)
                if (const QString token = m_loadToken(); !token.isEmpty())
                    options.insert(QStringLiteral("restore_token"), token);
        }
        request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_session))}, options);
        break;
    }
    case Step::selecting:
        m_step = Step::starting;
        request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_session))}, {});
        break;
    case Step::starting:
        // A devices value without the keyboard bit, 0 for example, ends in fail().
        if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboard))
            return fail(QStringLiteral("The desktop gave Wendra no keyboard, so it cannot paste."));
        // The token is saved only when the portal returns one.
        if (m_saveToken && results.contains(QStringLiteral("restore_token")))
            m_saveToken(results.value(QStringLiteral("restore_token")).toString());
        m_step = Step::ready;
        m_ready = true;
        m_problem.clear();
        console::line(QStringLiteral("[Wayland] Allowed to type through the remote-desktop portal"));
        // The desktop makes its virtual keyboard at the first key and loses
        // what comes at once: a Shift now, so the first paste arrives whole.
        m_shiftSent = true;
        sendKey(kLeftShift, true);
        sendKey(kLeftShift, false);
        emit readyChanged();
        if (m_pastePending) {
            m_pastePending = false;
            // The delay gives the virtual keyboard that the Shift brought up time to exist before
            // Ctrl+V.
            QTimer::singleShot(kWarmUpMs, this, [this] { send(); });
        }
        break;
    default: break;
    }
}

void RemoteDesktopPaste::fail(const QString& problem)
{
    m_step = Step::failed;
    m_ready = false;
    m_problem = problem;
    // A paste waiting on a failed handshake is dropped, not retried later.
    m_pastePending = false;
    console::line(QStringLiteral("[Wayland] ") + problem);
    emit readyChanged();
}

void RemoteDesktopPaste::sendKey(int code, bool pressed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("NotifyKeyboardKeycode"));
    // Arguments: session path, empty options, key code, then state (1 pressed, 0 released).
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << code << uint(pressed ? 1 : 0);
    // In order: one connection, one queue. A refusal is said once.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // m_keyErrorSaid is never reset, so only the first error in this object's life is logged.
        if (watcher->isError() && !m_keyErrorSaid) {
            m_keyErrorSaid = true;
            console::line(QStringLiteral("[Wayland] The desktop did not take the paste keystroke: ") + watcher->error().message());
        }
    });
}

void RemoteDesktopPaste::sendKeysInTurn(QList<QPair<int, bool>> keys)
{
    // Each step checks m_ready, so the chain stops if the object is no longer ready.
    if (keys.isEmpty() || !m_ready)
        return;
    // The rest of the list is copied into the lambda, and each step takes the head.
    const auto [code, pressed] = keys.takeFirst();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("NotifyKeyboardKeycode"));
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << code << uint(pressed ? 1 : 0);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, keys] {
        watcher->deleteLater();
        if (watcher->isError() && !m_keyErrorSaid) {
            m_keyErrorSaid = true;
            console::line(QStringLiteral("[Wayland] The desktop did not take the paste keystroke: ") + watcher->error().message());
        }
        // The next key follows 15 ms after the answer, whether the call succeeded or failed.
        QTimer::singleShot(15, this, [this, keys] { sendKeysInTurn(keys); });
    });
}

void RemoteDesktopPaste::send()
{
    if (!m_ready) {
        if (m_step == Step::failed || m_step == Step::idle)
            console::line(QStringLiteral("[Wayland] No paste keystroke: ") + m_problem);
        else
            m_pastePending = true;  // sent once the session is up
        return;
    }
    // One key at a time, each after the desktop has answered the one before:
    // calls sent back to back were seen to lose the Ctrl (a plain "v" typed)
    // or a release (V repeated into the document). V and Ctrl are released
    // once more at the end: a release of a key that is up changes nothing.
    sendKeysInTurn({{kLeftCtrl, true}, {kV, true}, {kV, false}, {kLeftCtrl, false}, {kV, false}, {kLeftCtrl, false}});
}
