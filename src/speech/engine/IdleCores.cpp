#include "speech/engine/IdleCores.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace idlecores {

CpuTimes parse(const QByteArray& procStat, const QByteArray& selfStat)
{
    CpuTimes t;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"
    const QByteArray first = procStat.left(procStat.indexOf('\n'));
    const QList<QByteArray> f = first.simplified().split(' ');
    if (f.size() < 5 || f[0] != "cpu")
        return t;
    quint64 v[8] = {};
    for (int i = 0; i < 8 && i + 1 < f.size(); ++i) {
        bool ok = false;
        v[i] = f[i + 1].toULongLong(&ok);
        if (!ok)
            return t;
    }
    // Time of programs running at a lower priority ("nice", v[1]) is left
    // out: they give way to the engine's threads (a background build,
    // an indexer), so they do not take a core away.
    const quint64 idle = v[3] + v[4] + v[1];
    t.busy = v[0] + v[2] + v[5] + v[6] + v[7];
    t.total = t.busy + idle;
    // "pid (comm) state ppid ..." where comm may hold spaces and parentheses:
    // the fields after the last ')' are state (3rd field), then utime and
    // stime as the 14th and 15th.
    const qsizetype close = selfStat.lastIndexOf(')');
    if (close < 0)
        return t;
    const QList<QByteArray> s = selfStat.mid(close + 1).simplified().split(' ');
    if (s.size() < 13)
        return t;
    bool okU = false, okS = false;
    t.self = s[11].toULongLong(&okU) + s[12].toULongLong(&okS);
    t.valid = okU && okS && t.total > 0;
    return t;
}

double othersBusyCores(const CpuTimes& before, const CpuTimes& after, int cores)
{
    if (!before.valid || !after.valid || after.total <= before.total || cores <= 0)
        return 0.0;
    const double total = double(after.total - before.total);
    const double busy = after.busy >= before.busy ? double(after.busy - before.busy) : 0.0;
    const double self = after.self >= before.self ? double(after.self - before.self) : 0.0;
    // /proc/stat counts every core: total ticks are cores × elapsed ticks.
    const double others = std::max(0.0, busy - self) / total * double(cores);
    return std::clamp(others, 0.0, double(cores));
}

int threadsFor(double othersBusy, int cores, int maxThreads)
{
    const int most = std::max(1, maxThreads > 0 ? std::min(maxThreads, cores) : cores);
    const double idle = double(cores) - othersBusy;
    // A core other programs use a third of the time still makes a second
    // thread wait at most steps: only a core free more than 70 % of the time
    // counts.
    return std::clamp(int(std::floor(idle + 0.3)), 1, most);
}

namespace {

QByteArray readAll(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return f.read(4096);
}

CpuTimes now()
{
    return parse(readAll("/proc/stat"), readAll("/proc/self/stat"));
}

struct State {
    std::mutex mutex;
    QElapsedTimer clock;
    CpuTimes reference;   // the reading the next estimate starts from
    qint64 referenceAt = -1;
    double others = 0.0;  // the last estimate
    bool known = false;
};

State& state()
{
    static State s;
    return s;
}

}  // namespace

int threadsForNextPass(int maxThreads)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    if (const int fixed = qEnvironmentVariableIntValue("WENDRA_ENGINE_THREADS"); fixed > 0)
        return std::min(fixed, maxThreads > 0 ? maxThreads : fixed);
    if (cores == 1)
        return 1;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.clock.isValid())
        s.clock.start();
    CpuTimes current = now();
    if (!current.valid)
        return threadsFor(0.0, cores, maxThreads);  // no /proc: every core, as before
    qint64 at = s.clock.elapsed();
    // An estimate needs a stretch of time behind it, and an old one says
    // nothing about now: watch briefly.
    if (s.referenceAt < 0 || at - s.referenceAt > 5000) {
        s.reference = current;
        QThread::msleep(40);
        current = now();
        at = s.clock.elapsed();
        s.others = othersBusyCores(s.reference, current, cores);
        s.known = true;
        s.reference = current;
        s.referenceAt = at;
    } else if (at - s.referenceAt >= 100) {
        s.others = othersBusyCores(s.reference, current, cores);
        s.known = true;
        s.reference = current;
        s.referenceAt = at;
    }
    return threadsFor(s.known ? s.others : 0.0, cores, maxThreads);
}

}  // namespace idlecores
