#include "input/Scheduler.h"

#include "core/Shared.h"

#include <cmath>

Scheduler& Scheduler::eventLoop()
{
    return sharedInstance<EventLoopScheduler>();
}

Scheduler::TaskId EventLoopScheduler::schedule(double delaySeconds, QObject* context, std::function<void()> task)
{
    const TaskId id = m_nextId++;
    // The timer is a child of the context: destroying the owner destroys the
    // pending task with it.
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, task = std::move(task)] {
        m_live.remove(id);
        timer->deleteLater();
        task();
    });
    m_live.insert(id, timer);
    timer->start(std::max(0, int(std::lround(delaySeconds * 1000.0))));
    return id;
}

void EventLoopScheduler::cancel(TaskId id)
{
    if (QPointer<QTimer> timer = m_live.take(id))
        delete timer.data();
}
