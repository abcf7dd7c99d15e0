/*
 * Asks the PulseAudio-compatible server for its default source through a private, blocking main
 * loop. It connects without autospawn, turns the loop until the context is ready, and requests the
 * server info once. It stops when the callback has run, the context fails or the time runs out. On
 * every path the operation, context and loop are released.
 */
#include "input/SoundServer.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <QElapsedTimer>

namespace SoundServer {

QByteArray defaultSourceName(int timeoutMs)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return {};
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Wendra");
    QByteArray result;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        struct Query {
            QByteArray name;
            bool done = false;
        } query;
        pa_operation* op = nullptr;
        QElapsedTimer clock;
        clock.start();
        // The loop also ends as soon as the context leaves the good states, for example when the
        // connection fails.
        while (!query.done && clock.elapsed() < timeoutMs) {
            const pa_context_state_t st = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(st))
                break;
            // op guards against asking twice while the loop keeps turning and waiting for the
            // answer.
            if (st == PA_CONTEXT_READY && !op) {
                op = pa_context_get_server_info(
                    ctx,
                    [](pa_context*, const pa_server_info* info, void* user) {
                        auto* q = static_cast<Query*>(user);
                        if (info && info->default_source_name)
                            q->name = QByteArray(info->default_source_name);
                        q->done = true;
                    },
                    &query);
                if (!op)
                    break;
            }
            // Wait at most 50 ms per turn so the timeout is honoured.
            if (pa_mainloop_prepare(loop, 50 * 1000) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        // Cancelling an unanswered request keeps its callback from writing into query, which lives
        // on this stack frame, after the function returns.
        if (op) {
            if (!query.done)
                pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        result = query.name;
        pa_context_disconnect(ctx);
    }
    if (ctx)
        pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return result;
}

}  // namespace SoundServer
