#pragma once

#include <functional>
#include <memory>

class QObject;

// A restartable one-shot timer. Services that wait (the preferences'
// debounced save) take a factory of these so tests can drive time by hand.
class SingleShotTimer {
public:
    virtual ~SingleShotTimer() = default;
    // Starts, or restarts, the countdown; the callback runs once when it ends.
    virtual void start(int milliseconds) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Makes a timer that calls onTimeout on the thread of context (the timer
// dies with context).
using TimerFactory = std::function<std::unique_ptr<SingleShotTimer>(QObject* context, std::function<void()> onTimeout)>;

// QTimer on the context's event loop.
TimerFactory qtTimerFactory();
