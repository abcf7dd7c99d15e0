#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A headless compositor started by wayland-session.sh for one test, run as
// an unprivileged user with its own session bus, runtime folder and sound
// server; ended by pid when the object goes.
class WaylandSession {
public:
    // `configLines`: extra compositor configuration (sway: bindings).
    bool start(const QString& compositor, const QStringList& configLines = {});
    void stop();
    ~WaylandSession() { stop(); }

    QString folder() const { return m_dir.path(); }
    QString value(const QString& name) const { return m_env.value(name); }
    // The session's environment for a client (Wayland, bus, sound server).
    QProcessEnvironment environment() const;

    // A program and its arguments as they run in the session as its user.
    std::pair<QString, QStringList> command(const QString& program, const QStringList& args,
                                            const QProcessEnvironment& extra = {}) const;
    // Starts a client in the session (merged output).
    std::unique_ptr<QProcess> launch(const QString& program, const QStringList& args,
                                     const QProcessEnvironment& extra = {}) const;
    // Runs one to its end and gives its standard output ("" on failure).
    QByteArray run(const QString& program, const QStringList& args, int timeoutMs = 10000,
                   int* exitCode = nullptr) const;
    // Hands a file or folder (recursively) to the session's user.
    void giveToUser(const QString& path) const;

    // A home for the real wendra in this session: onboarding done, the
    // model file sideloaded as the active size, owned by the session's user.
    bool prepareWendraHome(const QString& model);
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // HOME and XDG folders pointing there (for launch()).
    QProcessEnvironment homeEnvironment() const;

    // Why a test cannot run on this machine ("" when it can): a program of
    // `programs` not on PATH (an absolute path: that file; "a|b": either
    // one), or with `needsModel` no test model (WENDRA_TEST_MODEL).
    static QString missing(const QStringList& programs, bool needsModel = false);

    static bool isRoot();
    static QString userName() { return QStringLiteral("wendra-wl"); }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    bool m_started = false;
};

// Ends a program the test started (terminate, then kill) and forgets it.
inline void stopProcess(std::unique_ptr<QProcess>& p)
{
    if (p && p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(2000);
    }
    p.reset();
}
