#pragma once

#include "output/PasteKeystroke.h"

#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>
#include <functional>

// Ctrl+V through the RemoteDesktop portal (GNOME, KDE), over Qt D-Bus: a
// session with a keyboard is asked for at start-up (GNOME 43 to 47 show a
// dialog for it at every login, KDE a notification), and each paste sends
// evdev key codes with NotifyKeyboardKeycode. Where the portal keeps
// permissions (version 2 and later), the restore token is kept for the next
// start. A paste asked for before the session is ready waits for it.
class RemoteDesktopPaste : public QObject, public PasteKeystroke {
    Q_OBJECT
public:
    // `restoreToken` reads and writes the kept token (may be empty).
    explicit RemoteDesktopPaste(std::function<QString()> loadToken = {}, std::function<void(QString)> saveToken = {},
                                QObject* parent = nullptr);

    void start();
    bool isReady() const { return m_ready; }
    void send() override;
    QString problem() const override { return m_problem; }

signals:
    void readyChanged();

private:
    void onResponse(uint response, const QVariantMap& results);
    enum class Step { idle, creating, selecting, starting, ready, failed };
    void request(const QString& method, const QVariantList& leading, QVariantMap options);
    void fail(const QString& problem);
    void sendKeysInTurn(QList<QPair<int, bool>> keys);
    void sendKey(int code, bool pressed);

    std::function<QString()> m_loadToken;
    std::function<void(QString)> m_saveToken;
    Step m_step = Step::idle;
    QString m_session;
    QString m_problem;
    bool m_ready = false;
    bool m_pastePending = false;
    bool m_shiftSent = false;
    bool m_keyErrorSaid = false;
    uint m_version = 1;
};
