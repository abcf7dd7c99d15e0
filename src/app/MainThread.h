#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <type_traits>

// Runs `fn` on the main thread and returns its result: directly when called
// there, otherwise by a blocking queued call. Stores and published state are
// main-thread objects; workers read them through this.
template <typename Fn>
auto onMainThread(Fn&& fn) -> std::invoke_result_t<Fn>
{
    using R = std::invoke_result_t<Fn>;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return fn();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}
