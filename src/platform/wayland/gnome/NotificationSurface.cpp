/*
 * Shows the recording state as a freedesktop notification over the session bus. present sends one
 * asynchronous Notify call and stores the id from the reply, and hide sends CloseNotification for
 * that id. m_shown suppresses repeated presents during one recording. The reply handler closes a
 * notification whose recording ended before its id arrived.
 */
#include "platform/wayland/gnome/NotificationSurface.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

NotificationSurface::NotificationSurface(QString body, QObject* parent) : QObject(parent), m_body(std::move(body)) {}

void NotificationSurface::present(const QImage&, int)
{
    if (m_shown)
        return;  // one notification per recording
    m_shown = true;
    QVariantMap hints;
    hints.insert(QStringLiteral("transient"), true);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("wendra"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // m_id goes in as replaces_id (0 asks for a new notification). The final 0 is the expire
    // timeout, which in the notification spec means the notification does not expire on its own.
    call << QStringLiteral("Wendra") << m_id << QStringLiteral("wendra") << QStringLiteral("Wendra is listening")
         << m_body << QStringList() << hints << int(0);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid()) {
            m_id = reply.value();
            // A hide that ran while the call was pending found m_id still 0 and closed nothing, so
            // the close is sent here instead.
            if (!m_shown)
                hide();  // ended before the desktop answered
        }
    });
}

void NotificationSurface::hide()
{
    m_shown = false;
    // With no id yet there is nothing to close; the pending reply handler covers that case.
    if (!m_id)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    call << m_id;
    QDBusConnection::sessionBus().asyncCall(call);
    m_id = 0;
}
