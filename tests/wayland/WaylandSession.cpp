/*
 * Starts a headless compositor session through a shell script and lets tests run programs inside
 * it as an unprivileged user. start writes the extra configuration into the temporary folder, has
 * the script start the session, and reads back the variables the script wrote to the session's env
 * file. stop asks the script to end the session. environment, command, launch and run build on one
 * another: a client gets a cleared environment holding only PATH, LANG, the session's variables,
 * sanitizer options and any extra ones, and runs through setpriv when the test runs as root.
 * prepareWendraHome and homeEnvironment set up, and point at, a home folder inside the session
 * folder.
 */
#include "WaylandSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include "settings/KeyValueStore.h"
#include <QTextStream>
#include <algorithm>
#include <unistd.h>

namespace {
QString script()
{
    return QStringLiteral(WENDRA_SOURCE_DIR "/tests/wayland/wayland-session.sh");
}
}  // namespace

bool WaylandSession::isRoot()
{
    return geteuid() == 0;
}

bool WaylandSession::start(const QString& compositor, const QStringList& configLines)
{
    // An invalid temporary folder means it could not be created, and every later path would point
    // nowhere.
    if (!m_dir.isValid())
        return false;
    // The session's user reads its files here (its own folder stays private).
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    const QString config = m_dir.filePath(QStringLiteral("extra.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Lines are joined with a newline and one more newline is added at the end, so an empty list
    // writes just a single newline.
    f.write(configLines.join(QLatin1Char('\n')).toUtf8() + '\n');
    f.close();
    const QString session = m_dir.filePath(QStringLiteral("session"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {script(), QStringLiteral("start"), compositor, session, config});
    // A start that exceeds 60 s or exits non-zero is a failure. m_started is still set so that
    // stop, also called from the destructor, has the script end whatever did come up.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << "compositor session did not start:" << p.readAll();
        m_env = {};
        m_started = true;  // end whatever did start
        return false;
    }
    // Set before the env file is read so that a failure below still leaves the session to be
    // ended.
    m_started = true;
    QFile env(session + QStringLiteral("/env"));
    if (!env.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : env.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Only lines with an '=' after at least one character count. The value keeps everything
        // after the first '=', so "A=b=c" gives A = "b=c".
        if (eq > 0)
            m_env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // The start counts as a success only if the script reported a non-empty WAYLAND_DISPLAY.
    return !m_env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

void WaylandSession::stop()
{
    if (!m_started)
        return;
    // Cleared before the script runs, so a second call, such as the one from the destructor after
    // an explicit stop, does nothing.
    m_started = false;
    QProcess::execute(QStringLiteral("bash"), {script(), QStringLiteral("stop"), m_dir.filePath(QStringLiteral("session"))});
}

QProcessEnvironment WaylandSession::environment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Session variables with empty values are left out, not passed as empty.
    for (const QString& key : m_env.keys())
        if (!m_env.value(key).isEmpty())
            env.insert(key, m_env.value(key));
    // A sanitizer build's programs keep the run's settings (suppressions).
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return env;
}

std::pair<QString, QStringList> WaylandSession::command(const QString& program, const QStringList& args,
                                                        const QProcessEnvironment& extra) const
{
    QProcessEnvironment env = environment();
    // Extra variables replace session variables of the same name.
    env.insert(extra);
    QStringList full;
    // setpriv becomes the program (no parent in between), so ending the
    // process by its pid ends the program.
    if (isRoot())
        full << QStringLiteral("--reuid=") + userName() << QStringLiteral("--regid=") + userName()
             << QStringLiteral("--init-groups") << QStringLiteral("--");
    // env -i clears the environment, so the program sees only the variables listed after it.
    full << QStringLiteral("env") << QStringLiteral("-i");
    for (const QString& key : env.keys())
        full << key + QLatin1Char('=') + env.value(key);
    full << program << args;
    if (isRoot())
        return {QStringLiteral("setpriv"), full};
    // Without root, "env" becomes the executable. For example, run("wl-paste", {"-n"}) starts
    // "env" with -i, the variable assignments, then wl-paste and -n.
    return {full.takeFirst(), full};
}

std::unique_ptr<QProcess> WaylandSession::launch(const QString& program, const QStringList& args,
                                                 const QProcessEnvironment& extra) const
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    const auto [exe, full] = command(program, args, extra);
    p->start(exe, full);
    return p;
}

QByteArray WaylandSession::run(const QString& program, const QStringList& args, int timeoutMs, int* exitCode) const
{
    QProcess p;
    const auto [exe, full] = command(program, args);
    p.start(exe, full);
    // The program may read from this very process (the clipboard): keep
    // serving events while waiting.
    QDeadlineTimer deadline(timeoutMs);
    // Events are processed in slices of about 10 ms between short waits, so this process keeps
    // answering until the program ends or the deadline passes.
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    const bool done = p.state() == QProcess::NotRunning;
    // On time-out the program is killed and exitCode reports -1.
    if (!done) {
        p.kill();
        p.waitForFinished(1000);
    }
    if (exitCode)
        *exitCode = done ? p.exitCode() : -1;
    // Output is returned only after a clean exit with code 0, and it is standard output alone
    // because the channels are not merged here.
    return done && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

void WaylandSession::giveToUser(const QString& path) const
{
    if (isRoot())
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), userName(), path});
}

bool WaylandSession::prepareWendraHome(const QString& model)
{
    const QString folder = home() + QStringLiteral("/.local/share/Wendra/Models/openai_whisper-small");
    if (!QDir().mkpath(folder) || !QFile::copy(model, folder + QStringLiteral("/model.bin")))
        return false;
    // The sideloaded file as it is (the automatic choice of weights would
    // time it against a q8_0 copy at the first start).
    const QJsonObject prefs{{"hasCompletedOnboarding", true}, {"selectedLanguage", "en"}, {"outputLanguage", "auto"},
                            {"modelVariant", "f16"}};
    KeyValueStore store(home() + QStringLiteral("/.config/Wendra/Wendra.conf"));
    if (!store.setData(StoreKeys::userPreferences, QJsonDocument(prefs).toJson(QJsonDocument::Compact)))
        return false;
    // When running as root, the whole home is handed over so the session's user can read and write
    // the files created here.
    giveToUser(home());
    return true;
}

QProcessEnvironment WaylandSession::homeEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    return env;
}

QString WaylandSession::missing(const QStringList& programs, bool needsModel)
{
    if (needsModel) {
        const QString model = qEnvironmentVariable("WENDRA_TEST_MODEL");
        // The model is checked before the programs, so its absence is the reason reported first.
        if (model.isEmpty() || !QFileInfo::exists(model))
            return QStringLiteral("needs WENDRA_TEST_MODEL (the tiny.en model file)");
    }
    for (const QString& program : programs) {
        const QStringList either = program.split(QLatin1Char('|'));
        const bool found = std::any_of(either.begin(), either.end(), [](const QString& p) {
            // Each alternative is tested on its own: an absolute path must exist as a file, and
            // any other name must be found on PATH.
            return p.startsWith(QLatin1Char('/')) ? QFileInfo::exists(p) : !QStandardPaths::findExecutable(p).isEmpty();
        });
        if (!found)
            return QStringLiteral("needs %1 (scripts/setup.sh installs it)").arg(QFileInfo(either.first()).fileName());
    }
    return {};
}
