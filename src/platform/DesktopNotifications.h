#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The desktop's notifications (org.freedesktop.Notifications on the session
// bus): a notice the user must see while Wendra has no window open. Where
// the bus has no notification server (none running, none to start, no bus),
// or the server refuses the call, the notice goes to the fallback instead
// (the application hands it to the tray icon). Main thread only.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static const QString service;  // "org.freedesktop.Notifications"

    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    using Fallback = std::function<void(const QString& text)>;
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }

    // Shows `text` (plain text) as the body of a notification titled
    // "Wendra". Returns at once; the fallback, if needed, follows on the
    // main thread.
    void show(const QString& text);

    // The body as sent: servers that announce "body-markup" read the body
    // as markup, so <, > and & are escaped for them.
    static QString bodyFor(const QString& text, bool serverReadsMarkup);

private:
    void send(const QString& text);

    QDBusConnection m_bus;
    Fallback m_fallback;
    // What the server said about markup; none until it answered.
    std::optional<bool> m_readsMarkup;
    bool m_askedCapabilities = false;
};
