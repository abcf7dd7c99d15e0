#pragma once

#include <QByteArray>
#include <QtGlobal>

// How many engine threads a pass can use without fighting other programs for
// cores. ggml's threads spin while they wait for each other: with one of two
// cores kept busy by another program, two engine threads decode a token in
// about 100 ms instead of 3–4 ms, while one thread takes 5–10 ms. So each
// pass asks how busy the other programs kept the processor lately and uses
// only the cores they left idle (never fewer than one thread).
namespace idlecores {

// Processor time counters, in clock ticks.
struct CpuTimes {
    quint64 busy = 0;   // every core, all programs (ours included) but those at lower priority
    quint64 total = 0;  // busy + idle + waiting for I/O
    quint64 self = 0;   // this process, all its threads
    bool valid = false;
};

// The counters in /proc/stat's first line and /proc/self/stat's text.
CpuTimes parse(const QByteArray& procStat, const QByteArray& selfStat);

// Cores that programs other than this one kept busy between two readings.
double othersBusyCores(const CpuTimes& before, const CpuTimes& after, int cores);

// Threads for a pass: the cores left idle by other programs, rounded down
// unless nearly a whole core is free, between 1 and maxThreads.
int threadsFor(double othersBusy, int cores, int maxThreads);

// Threads for the pass about to start, from the load of the last few
// seconds or so. Any thread; cheap (two small reads of /proc). The first
// call (or one after a long pause) watches the processor for 40 ms.
// WENDRA_ENGINE_THREADS fixes the number instead.
int threadsForNextPass(int maxThreads = 0);

}  // namespace idlecores
