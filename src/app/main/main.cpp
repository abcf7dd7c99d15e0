// The Wendra tray application.
#include "core/DictationSession.h"
#include "core/NotificationCenter.h"
#include "app/main/AppDelegate.h"
#include "control/ControlClient.h"
#include "control/ControlService.h"
#include "input/GlobalKeyMonitor.h"
#include "input/InputBackend.h"
#include "output/ClipboardAccess.h"
#include "output/PasteKeystroke.h"
#include "output/TextInjector.h"
#include "platform/DesktopPlatform.h"
#include "platform/FloatingSurface.h"
#include "platform/wayland/common/WaylandClient.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/CpuBackend.h"
#include "llm/LanguageModelTrial.h"
#include "speech/engine/ModelProbe.h"

#include <QApplication>
#include <QDBusConnection>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// `wendra --version` and `--help` answer without a display, like wendra-cli.
const char* const usageText = "usage: wendra [--version | --help]\n";

std::optional<int> answerInfoRequest(int argc, char** argv)
{
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0) {
        const cpubackend::Info& cpu = cpubackend::load();
        console::line(QStringLiteral("wendra " WENDRA_VERSION "\nspeech engine: ") + cpubackend::engineVersion() +
                    QStringLiteral(", CPU: ") + cpubackend::describe(cpu));
        return cpu.available ? 0 : 1;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        console::line(QString::fromLatin1(usageText) + QStringLiteral(
            "\n"
            "Push-to-talk dictation: hold the spacebar in any application, speak, and let go\n"
            "to have your words typed where you are. Wendra runs in the system tray; see\n"
            "wendra(1) and wendra-cli(1)."));
        return 0;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    // The speech service tries a quantized model in a child process: this
    // same program with a hidden argument, before any display is touched.
    if (const std::optional<int> probed = ModelProbe::runIfRequested(argc, argv))
        return *probed;
    // The same for a language model file of the user's (LanguageModelTrials).
    if (const std::optional<int> tried = languagemodeltrial::runIfRequested(argc, argv))
        return *tried;
    // Under systemd or in a pipe standard output is fully buffered: whatever
    // writes to it (libraries included) goes out line by line instead.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const std::optional<int> answered = answerInfoRequest(argc, argv))
        return *answered;
    // On GNOME the clipboard reaches Wayland programs through Xwayland's
    // CLIPBOARD: Wendra's Qt runs there unless told otherwise.
    const RouteChoice route = chooseRoute(SessionFacts::fromEnvironment());
    if (route.route == DesktopRoute::gnome && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wendra"));
    QApplication::setApplicationName(QStringLiteral("Wendra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wendra"));
    QApplication::setDesktopFileName(QStringLiteral("wendra"));
    // Qt has taken the options that are its own (-platform, -display, ...):
    // anything left is a mistake, not a reason to start.
    if (const QStringList rest = app.arguments().mid(1); !rest.isEmpty()) {
        std::fprintf(stderr, "wendra: unknown argument '%s'\n%s", rest.first().toLocal8Bit().constData(), usageText);
        return 2;
    }

    // One instance per user session, the owner of Wendra's name on the session
    // bus: a second one would fight over the spacebar, so it asks the first
    // to show its settings and leaves. The name is claimed before the
    // desktop is touched; the key monitor is attached once it is built.
    ControlService control(NotificationCenter::shared());
    control.quit = [] { QCoreApplication::quit(); };
    QString problem;
    switch (control.claim(QDBusConnection::sessionBus(), &problem)) {
    case ControlService::Claim::claimed: break;
    case ControlService::Claim::alreadyRunning: {
        const controlclient::Reply reply = controlclient::call(QDBusConnection::sessionBus(), QStringLiteral("ShowSettings"));
        if (reply.status != controlclient::Reply::Status::ok) {
            console::line(QStringLiteral("[Wendra] Wendra is already running in this session but did not open its settings: ") +
                        reply.problem);
            return 1;
        }
        console::line(QStringLiteral("[Wendra] Wendra is already running in this session: its settings are open."));
        return 0;
    }
    case ControlService::Claim::failed:
        console::line(QStringLiteral("[Wendra] Not on the session bus, so wendra-cli ptt cannot reach Wendra: ") + problem);
        break;
    }

    // The desktop route: X11, or on Wayland the one of the desktop in use.
    DesktopPlatform platform = makeDesktopPlatform(route);
    console::line(QStringLiteral("[Wendra] Desktop: ") + routeName(platform.choice.route));
    // The spacebar's state machine over the route's input backend (the
    // platform keeps it and outlives the monitor).
    GlobalKeyMonitor keyMonitor(platform.input.get(), nullptr, &NotificationCenter::shared(),
                                &DictationSession::shared());
    control.serve(keyMonitor);
    // A hold key the desktop reports as a whole (the GlobalShortcuts portal)
    // drives the same states as `wendra-cli ptt press` and `ptt release`.
    QObject::connect(platform.input.get(), &InputBackend::holdKeyChanged, &keyMonitor, [&keyMonitor](bool down) {
        keyMonitor.handleRemoteAction(down ? GlobalKeyMonitor::RemoteAction::press
                                           : GlobalKeyMonitor::RemoteAction::release);
    });
    if (!platform.pasteProblem.isEmpty())
        console::line(QStringLiteral("[Wendra] ") + platform.pasteProblem);
    // Pastes go through the route's clipboard and keystroke; a route without
    // a keystroke of its own (X11) posts Ctrl+V through its input backend.
    TextInjector::Keystroke paste = [&keyMonitor] { keyMonitor.backend().postPaste(); };
    if (platform.paste)
        paste = [keystroke = platform.paste.get()] { keystroke->send(); };
    TextInjector injector(platform.clipboard.get(), std::move(paste), platform.pasteProblem);
    // However Wendra is quit, a clipboard still waiting for its restore gets
    // it first (bounded).
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&injector] { injector.finishPendingRestores(); });

    AppDelegate delegate(keyMonitor, platform, injector);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
