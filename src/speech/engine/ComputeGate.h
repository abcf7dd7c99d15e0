#pragma once

#include <condition_variable>
#include <mutex>

// One model computation at a time for the whole process. ggml's worker
// threads spin while they wait for each other, so two computations side by
// side on a small machine each take many times longer than one after the
// other. Speech goes first: a waiting speech call is let in before any other
// kind of work that is waiting, whatever the order they arrived in.
class ComputeGate {
public:
    enum class Priority { speech = 0, other = 1 };

    static ComputeGate& shared();

    // Holds the gate for its lifetime.
    class Ticket {
    public:
        Ticket(ComputeGate& gate, Priority priority);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        ComputeGate& m_gate;
    };

    Ticket acquire(Priority priority) { return Ticket(*this, priority); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    int m_waiting[2] = {0, 0};
};
