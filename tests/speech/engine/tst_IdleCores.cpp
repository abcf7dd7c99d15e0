// Engine threads chosen from the cores other programs leave idle.
#include "speech/engine/IdleCores.h"

#include <QProcess>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <sys/resource.h>

class TestIdleCores : public QObject {
    Q_OBJECT
private slots:
    void parsesCounters();
    void othersLoad_data();
    void othersLoad();
    void threads_data();
    void threads();
    void busyProgramTakesAThreadAway();
};

void TestIdleCores::parsesCounters()
{
    const QByteArray stat = "cpu  100 5 50 1000 20 3 2 1 0 0\ncpu0 50 2 25 500 10 1 1 0 0 0\n";
    // A process name with spaces and a parenthesis must not shift the fields.
    const QByteArray self = "4242 (my (odd) prog) S 1 4242 4242 0 -1 4194560 100 0 0 0 70 30 0 0 20 0 3 0";
    const idlecores::CpuTimes t = idlecores::parse(stat, self);
    QVERIFY(t.valid);
    // Niced programs (the second column) give way: counted as idle.
    QCOMPARE(t.busy, quint64(100 + 50 + 3 + 2 + 1));
    QCOMPARE(t.total, t.busy + 1000 + 20 + 5);
    QCOMPARE(t.self, quint64(100));

    QVERIFY(!idlecores::parse("intr 1 2 3\n", self).valid);
    QVERIFY(!idlecores::parse(stat, "4242 no parenthesis").valid);
    QVERIFY(!idlecores::parse("cpu  1 2 x 4 5\n", self).valid);
}

void TestIdleCores::othersLoad_data()
{
    QTest::addColumn<quint64>("busy");
    QTest::addColumn<quint64>("self");
    QTest::addColumn<double>("expected");
    // Two cores, 200 ticks elapsed in all (100 per core).
    QTest::newRow("idle") << quint64(0) << quint64(0) << 0.0;
    QTest::newRow("another program on one core") << quint64(100) << quint64(0) << 1.0;
    QTest::newRow("our own engine on both cores") << quint64(200) << quint64(200) << 0.0;
    QTest::newRow("we and another program share") << quint64(200) << quint64(130) << 0.7;
    QTest::newRow("counters of our threads run ahead") << quint64(10) << quint64(20) << 0.0;
}

void TestIdleCores::othersLoad()
{
    QFETCH(quint64, busy);
    QFETCH(quint64, self);
    QFETCH(double, expected);
    idlecores::CpuTimes before{1000, 5000, 300, true};
    idlecores::CpuTimes after{1000 + busy, 5200, 300 + self, true};
    QVERIFY(qAbs(idlecores::othersBusyCores(before, after, 2) - expected) < 1e-9);
    // No time passed, or a reading missing: nothing known, nothing busy.
    QCOMPARE(idlecores::othersBusyCores(after, after, 2), 0.0);
    QCOMPARE(idlecores::othersBusyCores(before, idlecores::CpuTimes{}, 2), 0.0);
}

void TestIdleCores::threads_data()
{
    QTest::addColumn<double>("others");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("maxThreads");
    QTest::addColumn<int>("expected");
    QTest::newRow("idle machine: every core") << 0.0 << 2 << 0 << 2;
    QTest::newRow("a little background work") << 0.2 << 2 << 0 << 2;
    QTest::newRow("one core busy") << 1.0 << 2 << 0 << 1;
    QTest::newRow("a core used half the time") << 0.5 << 2 << 0 << 1;
    QTest::newRow("everything busy: still one") << 2.0 << 2 << 0 << 1;
    QTest::newRow("eight cores, three busy") << 3.0 << 8 << 0 << 5;
    QTest::newRow("capped") << 0.0 << 8 << 4 << 4;
}

void TestIdleCores::threads()
{
    QFETCH(double, others);
    QFETCH(int, cores);
    QFETCH(int, maxThreads);
    QFETCH(int, expected);
    QCOMPARE(idlecores::threadsFor(others, cores, maxThreads), expected);
}

void TestIdleCores::busyProgramTakesAThreadAway()
{
    const int cores = QThread::idealThreadCount();
    if (cores < 2)
        QSKIP("one core: always one thread");
    // Time of programs at a lower priority counts as idle; run niced, this
    // test's own busy program is one of them.
    errno = 0;
    if (getpriority(PRIO_PROCESS, 0) > 0 && errno == 0)
        QSKIP("run at a lower priority: the busy program would count as idle");
    qunsetenv("WENDRA_ENGINE_THREADS");
    // A program that keeps one core busy, as a build or a video call would.
    QProcess busy;
    busy.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    QVERIFY(busy.waitForStarted());
    QThread::msleep(300);
    idlecores::threadsForNextPass();  // starts the watch
    QThread::msleep(300);
    const int threads = idlecores::threadsForNextPass();
    busy.kill();
    busy.waitForFinished();
    QVERIFY2(threads <= cores - 1, qPrintable(QStringLiteral("%1 threads on %2 cores").arg(threads).arg(cores)));
    QVERIFY(threads >= 1);

    qputenv("WENDRA_ENGINE_THREADS", "3");
    QCOMPARE(idlecores::threadsForNextPass(), 3);
    QCOMPARE(idlecores::threadsForNextPass(2), 2);
    qunsetenv("WENDRA_ENGINE_THREADS");
}

QTEST_GUILESS_MAIN(TestIdleCores)
#include "tst_IdleCores.moc"
