#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace mainthread {

// std::mutex and std::condition_variable rather than Qt's: their waits go
// through pthread calls that ThreadSanitizer sees, where QWaitCondition
// unlocks inside Qt's uninstrumented library (reported as a double lock).
namespace detail {
inline std::mutex& mutex()
{
    static std::mutex m;
    return m;
}
inline std::condition_variable& changed()
{
    static std::condition_variable c;
    return c;
}
inline int& blockedDepth()
{
    static int depth = 0;
    return depth;
}
inline std::atomic<quint64>& workerWaits()
{
    static std::atomic<quint64> count{0};
    return count;
}
}  // namespace detail

// How many times a worker thread has waited for the main thread through
// tryOnMainThread / onMainThread since the process started. A dictation's
// workers take what they need with them and never add to it (checked by
// the pipeline's tests).
inline quint64 workerWaitCount()
{
    return detail::workerWaits().load();
}

// Held by the main thread while it blocks until worker threads end (an
// object's destructor joining its tasks while the application quits). A
// worker waiting for a main-thread call then gives the call up instead of
// waiting for a thread that waits for it; the call never runs.
class WaitingForWorkers {
public:
    WaitingForWorkers()
    {
        std::lock_guard lock(detail::mutex());
        ++detail::blockedDepth();
        detail::changed().notify_all();
    }
    ~WaitingForWorkers()
    {
        std::lock_guard lock(detail::mutex());
        --detail::blockedDepth();
    }
    WaitingForWorkers(const WaitingForWorkers&) = delete;
    WaitingForWorkers& operator=(const WaitingForWorkers&) = delete;
};

}  // namespace mainthread

// Runs `fn` on the main thread and returns its result: directly when called
// there, otherwise through a queued call the worker waits for. Stores and
// published state are main-thread objects; workers read them through this.
// Nothing when the main thread is waiting for workers (see
// mainthread::WaitingForWorkers): `fn` has then not run and never will.
template <typename Fn>
auto tryOnMainThread(Fn&& fn) -> std::optional<std::invoke_result_t<Fn>>
{
    using R = std::invoke_result_t<Fn>;
    static_assert(!std::is_void_v<R>, "tryOnMainThread needs a result");
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return fn();
    struct Call {
        enum class State { pending, running, done, abandoned } state = State::pending;
        std::optional<R> result;
    };
    auto call = std::make_shared<Call>();
    using namespace mainthread::detail;
    ++workerWaits();
    std::unique_lock lock(mutex());
    if (blockedDepth() > 0)
        return std::nullopt;
    // `fn` lives on this worker's stack: the main thread touches it only
    // after moving the call from pending to running, which this worker
    // waits out.
    auto* function = &fn;
    QMetaObject::invokeMethod(
        app,
        [call, function] {
            {
                std::lock_guard l(mutex());
                if (call->state == Call::State::abandoned)
                    return;
                call->state = Call::State::running;
            }
            std::optional<R> result((*function)());
            std::lock_guard l(mutex());
            call->result = std::move(result);
            call->state = Call::State::done;
            changed().notify_all();
        },
        Qt::QueuedConnection);
    while (call->state != Call::State::done) {
        if (call->state == Call::State::pending && blockedDepth() > 0) {
            call->state = Call::State::abandoned;
            return std::nullopt;
        }
        changed().wait(lock);
    }
    return std::move(call->result);
}

// The same with a default-constructed result when the call was given up.
template <typename Fn>
auto onMainThread(Fn&& fn) -> std::invoke_result_t<Fn>
{
    return tryOnMainThread(std::forward<Fn>(fn)).value_or(std::invoke_result_t<Fn>{});
}
