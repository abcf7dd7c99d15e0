// The Wendra tray application.
#include "app/main/AppDelegate.h"
#include "input/GlobalKeyMonitor.h"
#include "input/InputBackend.h"
#include "platform/x11/X11InputBackend.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/ModelProbe.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <cstdio>
#include <unistd.h>

namespace {

// The desktop's input backend: X11 under X11; under Wayland (until its own
// backend exists) or without a display, a backend that says why not.
std::unique_ptr<InputBackend> chooseInputBackend()
{
    const QString session = qEnvironmentVariable("XDG_SESSION_TYPE").toLower();
    if (session == QLatin1String("wayland") && qEnvironmentVariableIsEmpty("WENDRA_FORCE_X11"))
        return std::make_unique<NullInputBackend>(QStringLiteral(
            "Wayland sessions are not supported yet: log in to an X11 session (\"GNOME on Xorg\", \"Plasma (X11)\")."));
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<X11InputBackend>();
    return std::make_unique<NullInputBackend>(
        QStringLiteral("No X11 display: Wendra needs a desktop session to watch the spacebar."));
}

}  // namespace

int main(int argc, char** argv)
{
    // The speech service tries a quantized model in a child process: this
    // same program with a hidden argument, before any display is touched.
    if (const std::optional<int> probed = ModelProbe::runIfRequested(argc, argv))
        return *probed;
    // Under systemd or in a pipe standard output is fully buffered: whatever
    // writes to it (libraries included) goes out line by line instead.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wendra"));
    QApplication::setApplicationName(QStringLiteral("Wendra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wendra"));
    QApplication::setDesktopFileName(QStringLiteral("wendra"));

    // One instance per user session: a second one would fight over the
    // spacebar.
    QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeDir.isEmpty())
        runtimeDir = QDir::tempPath();
    QLockFile lock(runtimeDir + QStringLiteral("/wendra-%1.lock").arg(getuid()));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(100)) {
        console::line(QStringLiteral("[Wendra] Wendra is already running in this session."));
        return 0;
    }

    GlobalKeyMonitor::shared().setBackend(chooseInputBackend());

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
