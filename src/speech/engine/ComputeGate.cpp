/*
 * Implements the tickets: the constructor blocks until the gate is free and no higher-priority
 * caller is waiting; the destructor frees the gate and wakes every waiter.
 */
#include "speech/engine/ComputeGate.h"

#include "core/Shared.h"

ComputeGate& ComputeGate::shared()
{
    return sharedInstance<ComputeGate>();
}

ComputeGate::Ticket::Ticket(ComputeGate& gate, Priority priority) : m_gate(gate)
{
    const int level = int(priority);
    std::unique_lock lock(gate.m_mutex);
    // Counted before waiting, so that lower-priority callers already see this one.
    ++gate.m_waiting[level];
    gate.m_changed.wait(lock, [&] {
        if (gate.m_busy)
            return false;
        for (int higher = 0; higher < level; ++higher)
            if (gate.m_waiting[higher] > 0)
                return false;
        return true;
    });
    --gate.m_waiting[level];
    gate.m_busy = true;
}

ComputeGate::Ticket::~Ticket()
{
    {
        std::lock_guard lock(m_gate.m_mutex);
        m_gate.m_busy = false;
    }
    m_gate.m_changed.notify_all();
}
