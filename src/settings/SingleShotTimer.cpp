/*
 * Backs SingleShotTimer with a QTimer parented to the caller's context object, handed out through
 * a factory lambda.
 */
#include "settings/SingleShotTimer.h"

#include <QPointer>
#include <QTimer>

namespace {
class QtSingleShotTimer : public SingleShotTimer {
public:
    QtSingleShotTimer(QObject* context, std::function<void()> onTimeout) : m_timer(new QTimer(context))
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        // With the timer as receiver, the callback runs in the timer's thread and the connection
        // ends when the timer is destroyed.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onTimeout));
    }
    ~QtSingleShotTimer() override { delete m_timer.data(); }

    void start(int ms) override
    {
        if (m_timer)
            m_timer->start(ms);
    }
    void stop() override
    {
        if (m_timer)
            m_timer->stop();
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    // QPointer turns null if the context deletes the timer first, so start, stop, isActive and the
    // destructor then do nothing.
    QPointer<QTimer> m_timer;
};
}  // namespace

TimerFactory qtTimerFactory()
{
    return [](QObject* context, std::function<void()> onTimeout) -> std::unique_ptr<SingleShotTimer> {
        return std::make_unique<QtSingleShotTimer>(context, std::move(onTimeout));
    };
}
