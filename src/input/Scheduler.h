#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>
#include <functional>

// One-shot timers for the input state machines. Production runs them on the
// Qt event loop of the calling thread (the main thread); tests substitute a
// manual clock so that 500 ms windows take no real time.
class Scheduler {
public:
    using TaskId = quint64;

    virtual ~Scheduler() = default;

    // Runs `task` once after `delaySeconds`, on the thread that scheduled it,
    // unless cancelled first or unless `context` has been destroyed by then
    // (the task holds its owner weakly). Returns a non-zero id.
    virtual TaskId schedule(double delaySeconds, QObject* context, std::function<void()> task) = 0;
    // Cancels a task that has not run yet; unknown or finished ids are ignored.
    virtual void cancel(TaskId id) = 0;

    // The process-wide scheduler backed by precise QTimers.
    static Scheduler& eventLoop();
};

class EventLoopScheduler : public QObject, public Scheduler {
    Q_OBJECT
public:
    EventLoopScheduler() = default;
    TaskId schedule(double delaySeconds, QObject* context, std::function<void()> task) override;
    void cancel(TaskId id) override;

private:
    TaskId m_nextId = 1;
    QHash<TaskId, QPointer<QTimer>> m_live;
};
