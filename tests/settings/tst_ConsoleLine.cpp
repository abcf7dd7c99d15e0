#include "settings/ConsoleLine.h"

#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Console lines are what a user sees in `journalctl` or a pipe while the app
// runs: each must arrive whole as soon as it is written, not when a buffer
// fills or the program ends.
class TestConsoleLine : public QObject {
    Q_OBJECT
private:
    // Points `fd` at a fresh pipe, runs `write`, and returns what the pipe
    // holds right after it (without waiting and without flushing anything).
    static QByteArray capture(int fd, const std::function<void()>& write)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        int ends[2];
        if (pipe2(ends, O_NONBLOCK) != 0)
            return "pipe failed";
        const int saved = dup(fd);
        dup2(ends[1], fd);
        write();
        QByteArray got(4096, '\0');
        const ssize_t n = read(ends[0], got.data(), size_t(got.size()));
        dup2(saved, fd);
        close(saved);
        close(ends[0]);
        close(ends[1]);
        got.resize(n > 0 ? qsizetype(n) : 0);
        return got;
    }

private slots:
    void eachLineReachesAPipeAtOnce_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("fd");
        QTest::newRow("standard output") << int(console::Target::standardOutput) << STDOUT_FILENO;
        QTest::newRow("standard error (wendra-cli)") << int(console::Target::standardError) << STDERR_FILENO;
    }
    void eachLineReachesAPipeAtOnce()
    {
        QFETCH(int, target);
        QFETCH(int, fd);
        console::setTarget(console::Target(target));
        const QByteArray got = capture(fd, [] {
            console::line(QStringLiteral("[Wendra] Ready: hold the spacebar to dictate"));
            console::line(QStringLiteral("Dictionary"), QStringLiteral("Pack not found: "), QStringLiteral("caf\u00e9"));
        });
        console::setTarget(console::Target::standardOutput);
        QCOMPARE(got, QByteArray("[Wendra] Ready: hold the spacebar to dictate\n[Dictionary] Pack not found: caf\xC3\xA9\n"));
    }
};

QTEST_GUILESS_MAIN(TestConsoleLine)
#include "tst_ConsoleLine.moc"
