#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

const QString DesktopNotifications::service = QStringLiteral("org.freedesktop.Notifications");

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A server started by the bus for the call may take a moment; a notice that
// comes later than this is of no use and goes to the tray.
constexpr int kCallTimeoutMs = 5000;
}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

QString DesktopNotifications::bodyFor(const QString& text, bool serverReadsMarkup)
{
    return serverReadsMarkup ? text.toHtmlEscaped() : text;
}

void DesktopNotifications::show(const QString& text)
{
    if (!m_bus.isConnected()) {
        if (m_fallback)
            m_fallback(text);
        return;
    }
    if (m_readsMarkup || m_askedCapabilities) {
        send(text);
        return;
    }
    // Once per process: does the server read the body as markup? The notice
    // waits for the answer (or the error that there is no server).
    m_askedCapabilities = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, text] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError()) {
            m_askedCapabilities = false;  // ask again next time: a server may start later
            if (m_fallback)
                m_fallback(text);
            return;
        }
        m_readsMarkup = reply.value().contains(QStringLiteral("body-markup"));
        send(text);
    });
}

void DesktopNotifications::send(const QString& text)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("Notify"));
    // Unknown capabilities: escaped, as nearly every server reads markup.
    call << QStringLiteral("Wendra") << 0u << QStringLiteral("wendra") << QStringLiteral("Wendra")
         << bodyFor(text, m_readsMarkup.value_or(true)) << QStringList() << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, text] {
        watcher->deleteLater();
        if (watcher->isError()) {
            m_readsMarkup.reset();
            m_askedCapabilities = false;
            if (m_fallback)
                m_fallback(text);
        }
    });
}
