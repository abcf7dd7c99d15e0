/*
 * Test scheduler driven by a fake clock. Each task stores its due time as the clock plus its
 * delay, in a map keyed by increasing ids. advance() rescans the map after every run, so tasks
 * that a running task schedules within the window also fire in order. At the end the clock rests
 * exactly at the target time.
 */
#pragma once

#include "input/Scheduler.h"

#include <QPointer>
#include <map>

// A scheduler driven by the test: time stands still until advance().
class ManualScheduler : public Scheduler {
public:
    TaskId schedule(double delaySeconds, QObject* context, std::function<void()> task) override
    {
        const TaskId id = m_nextId++;
        m_tasks[id] = {m_now + delaySeconds, QPointer<QObject>(context), std::move(task)};
        return id;
    }
    void cancel(TaskId id) override { m_tasks.erase(id); }

    // Moves the clock forward, running due tasks in time order.
    void advance(double seconds)
    {
        const double end = m_now + seconds;
        while (true) {
            auto next = m_tasks.end();
            for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
                if (it->second.due <= end + 1e-9 && (next == m_tasks.end() || it->second.due < next->second.due))
                    next = it;
            if (next == m_tasks.end())
                break;
            Task task = std::move(next->second);
            m_tasks.erase(next);
            m_now = std::max(m_now, task.due);
            // A task whose context object has been destroyed is removed without running.
            if (task.context)
                task.run();
        }
        m_now = end;
    }
    double now() const { return m_now; }
    size_t pendingCount() const { return m_tasks.size(); }

private:
    struct Task {
        double due = 0;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::map<TaskId, Task> m_tasks;
    TaskId m_nextId = 1;
    double m_now = 0;
};
