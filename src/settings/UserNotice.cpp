/*
 * Sends a notice to the console and to an installed presenter callback. When an application object
 * exists, the presenter is always called on its main thread. The presenter sits behind a mutex, so
 * setPresenter may run on any thread.
 */
#include "settings/UserNotice.h"

#include "settings/ConsoleLine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <mutex>

namespace {

std::mutex& presenterMutex()
{
    static std::mutex m;
    return m;
}

usernotice::Presenter& installed()
{
    static usernotice::Presenter presenter;
    return presenter;
}

void present(const QString& text)
{
    // The callback is copied under the lock and called after it is released, so a presenter that
    // calls setPresenter itself does not deadlock.
    usernotice::Presenter presenter;
    {
        std::lock_guard lock(presenterMutex());
        presenter = installed();
    }
    if (presenter)
        presenter(text);
}

}  // namespace

namespace usernotice {

void say(const QString& text)
{
    console::line(QStringLiteral("[Wendra] ") + text);
    show(text);
}

void show(const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        present(text);
        return;
    }
    // The call is queued on the application object, so present runs later in the main thread's
    // event loop with its own copy of the text.
    QMetaObject::invokeMethod(app, [text] { present(text); }, Qt::QueuedConnection);
}

void setPresenter(Presenter presenter)
{
    std::lock_guard lock(presenterMutex());
    installed() = std::move(presenter);
}

}  // namespace usernotice
