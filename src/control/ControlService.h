#pragma once

#include "input/GlobalKeyMonitor.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class NotificationCenter;

// The running Wendra's control interface on the session bus, for desktops
// where the spacebar cannot be watched (a compositor key binding or desktop
// shortcut runs `wendra-cli ptt press`) and for a second start of the
// program. Every method maps to the key monitor or to an application
// notification; nothing here reads or writes the user's data.
//
// The session bus only carries the user's own connections, so the bus's
// sender checks are the only ones. Main thread only.
class ControlService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.wendra.Wendra")  // controlbus::interfaceName
public:
    ControlService(GlobalKeyMonitor& monitor, NotificationCenter& center, QObject* parent = nullptr);
    // The application claims the name before it builds the desktop (a
    // second start must not touch the desktop) and attaches the key monitor
    // with serve() once that is built. Until then Press, Release, Toggle and
    // Cancel answer with an error saying Wendra is still starting.
    explicit ControlService(NotificationCenter& center, QObject* parent = nullptr);
    void serve(GlobalKeyMonitor& monitor) { m_monitor = &monitor; }
    ~ControlService() override;

    // Asked by Quit; the application installs QCoreApplication::quit.
    std::function<void()> quit = [] {};

    enum class Claim {
        claimed,         // this process is the running Wendra now
        alreadyRunning,  // another process holds the name
        failed,          // no bus, or it refused: `problem` says why
    };
    // Exports the object and takes the well-known name, never queueing for
    // it: of two processes starting together exactly one gets it.
    Claim claim(QDBusConnection bus, QString* problem = nullptr);

    // The bus methods. Press, Release, Toggle and Cancel answer the
    // pipeline state after the call ("idle", "pending", "recording",
    // "transcribing", "formatting", "injecting").
public slots:
    Q_SCRIPTABLE QString Press();
    Q_SCRIPTABLE QString Release();
    Q_SCRIPTABLE QString Toggle();
    Q_SCRIPTABLE QString Cancel();
    Q_SCRIPTABLE void ShowSettings();
    Q_SCRIPTABLE void Quit();

private:
    QString stateText() const;
    // Hands the action to the key monitor and answers the state after it.
    QString drive(GlobalKeyMonitor::RemoteAction action);

    GlobalKeyMonitor* m_monitor = nullptr;
    NotificationCenter& m_center;
    std::optional<QDBusConnection> m_bus;
};
