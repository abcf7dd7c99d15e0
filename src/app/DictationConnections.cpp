/*
 * Routes the three recording notifications to the pipeline's handlers and gives the key monitor an
 * Escape callback that reaches the pipeline directly.
 */
#include "app/DictationConnections.h"

#include "app/DictationPipeline.h"
#include "core/NotificationCenter.h"
#include "input/GlobalKeyMonitor.h"

#include <QPointer>

void connectDictation(DictationPipeline& pipeline, GlobalKeyMonitor& monitor, NotificationCenter& center)
{
    DictationPipeline* p = &pipeline;
    center.addObserver(Notifications::startRecording, p, [p](const QVariantMap&) { p->handleStartRecording(); });
    center.addObserver(Notifications::stopRecording, p, [p](const QVariantMap&) { p->handleStopRecording(); });
    center.addObserver(Notifications::cancelPipeline, p, [p](const QVariantMap&) { p->handleCancelPipeline(); });
    // The QPointer makes the callback do nothing once the pipeline has been destroyed, even if the
    // monitor still holds it.
    monitor.cancelNow = [guard = QPointer<DictationPipeline>(p)] {
        if (guard)
            guard->cancelNow();
    };
}
