#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a command-line program the way a user or a script would: arguments,
// bytes on standard input, and back its exit code and both outputs.
namespace cliprocess {

struct Run {
    int exitCode = -1;  // -1: it did not start, crashed or did not finish in time
    QByteArray out;
    QByteArray err;
};

// `home` set: the program's settings and data (XDG_CONFIG_HOME,
// XDG_DATA_HOME) go under it, never the user's own.
inline Run run(const QString& program, const QStringList& args, const QByteArray& input = {},
               const QString& home = {}, int timeoutMs = 60000)
{
    QProcess p;
    if (!home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

}  // namespace cliprocess
