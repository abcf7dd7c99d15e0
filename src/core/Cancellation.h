#pragma once

#include <atomic>
#include <memory>

// Cooperative cancellation shared between the thread that starts a task and
// the worker that runs it. Copies share one flag; a default token is never
// cancelled.
class CancellationToken {
public:
    CancellationToken() : m_flag(std::make_shared<std::atomic_bool>(false)) {}
    void cancel() const { m_flag->store(true, std::memory_order_release); }
    bool isCancelled() const { return m_flag->load(std::memory_order_acquire); }
    // For APIs that poll a raw flag (the speech engine's abort callback).
    std::shared_ptr<std::atomic_bool> flag() const { return m_flag; }

private:
    std::shared_ptr<std::atomic_bool> m_flag;
};
