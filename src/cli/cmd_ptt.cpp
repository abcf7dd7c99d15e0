// wendra-cli ptt press|release|toggle|cancel
// Push-to-talk of the running Wendra over the session bus, for desktops
// where Wendra cannot watch the keyboard itself: bind `ptt press` to a key's
// press and `ptt release` to its release (or `ptt toggle` to one shortcut),
// and `ptt cancel` to a second one. Prints the dictation state after the call.
#include "cli/CliCommand.h"
#include "control/ControlClient.h"

#include <QDBusConnection>
#include <QHash>

namespace {

int runPtt(const QStringList& args)
{
    static const QHash<QString, QString> methods{{QStringLiteral("press"), QStringLiteral("Press")},
                                                 {QStringLiteral("release"), QStringLiteral("Release")},
                                                 {QStringLiteral("toggle"), QStringLiteral("Toggle")},
                                                 {QStringLiteral("cancel"), QStringLiteral("Cancel")}};
    if (args.size() != 1 || !methods.contains(args.first()))
        return cli::fail(QStringLiteral("ptt needs one of: press, release, toggle, cancel"), 2);
    const controlclient::Reply reply = controlclient::call(QDBusConnection::sessionBus(), methods.value(args.first()));
    if (reply.status != controlclient::Reply::Status::ok)
        return cli::fail(reply.problem, 1);
    cli::writeOut(reply.value + QLatin1Char('\n'));
    return 0;
}

const CliRegistration reg{{
    QStringLiteral("ptt"),
    QStringLiteral("ptt press|release|toggle|cancel"),
    QStringLiteral("Push-to-talk of the running Wendra, for a desktop shortcut: press and release as holding the "
                   "key does, toggle starts or ends a recording, cancel drops it. Prints the state after it."),
    runPtt,
}};

}  // namespace
