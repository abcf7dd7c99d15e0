/*
 * Simulates time for code that takes a TimerFactory. Each timer built by factory() adds itself to
 * m_timers and keeps an absolute deadline measured against m_now, where -1 means stopped. Nothing
 * fires until a test calls advance().
 */
#pragma once

#include "settings/SingleShotTimer.h"

#include <QList>
#include <algorithm>
#include <functional>
#include <memory>

// A hand-driven clock for timers: advance() fires, in deadline order, every
// timer whose deadline has come.
class ManualTimers {
public:
    qint64 now() const { return m_now; }

    TimerFactory factory()
    {
        return [this](QObject*, std::function<void()> onTimeout) -> std::unique_ptr<SingleShotTimer> {
            return std::make_unique<Timer>(this, std::move(onTimeout));
        };
    }

    void advance(qint64 ms)
    {
        const qint64 target = m_now + ms;
        // The timers are scanned again after each callback, because a callback may start, stop or
        // destroy timers.
        for (;;) {
            Timer* next = nullptr;
            for (Timer* t : m_timers)
                if (t->deadline >= 0 && t->deadline <= target && (!next || t->deadline < next->deadline))
                    next = t;
            if (!next)
                break;
            // The clock moves to the firing time first, so a restart inside the callback counts
            // from there. For example, with advance(100), a timer due at 30 that calls start(50)
            // fires again at 80.
            m_now = next->deadline;
            // The deadline is cleared before the callback, so a timer that is not restarted fires
            // only once.
            next->deadline = -1;
            next->onTimeout();
        }
        m_now = target;
    }

private:
    struct Timer : SingleShotTimer {
        Timer(ManualTimers* owner, std::function<void()> callback) : owner(owner), onTimeout(std::move(callback))
        {
            owner->m_timers.append(this);
        }
        // The timer unregisters itself so that advance() never touches a destroyed timer.
        ~Timer() override { owner->m_timers.removeOne(this); }
        void start(int ms) override { deadline = owner->m_now + ms; }
        void stop() override { deadline = -1; }
        bool isActive() const override { return deadline >= 0; }

        ManualTimers* owner;
        std::function<void()> onTimeout;
        qint64 deadline = -1;
    };

    qint64 m_now = 0;
    QList<Timer*> m_timers;
};
