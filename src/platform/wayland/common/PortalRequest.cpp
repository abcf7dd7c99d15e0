/*
 * Helpers for the desktop portals over the session bus. request() puts a ResponseListener on the
 * predicted Request path before sending the method call. The caller then gets exactly one Answer,
 * from the Response signal or from a failed call, whichever comes first, and the listener deletes
 * itself. interfaceVersion() reads a portal interface's version property, either blocking or
 * through a watcher.
 */
#include "platform/wayland/common/PortalRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>

namespace portal {

namespace {
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
}  // namespace

QString newToken()
{
    // The counter keeps tokens distinct within one process even if two random values match; the
    // random part varies between runs.
    static int count = 0;
    return QStringLiteral("wendra%1_%2").arg(QRandomGenerator::global()->generate()).arg(++count);
}

QString requestPath(const QString& uniqueName, const QString& token)
{
    // A name without a leading colon is used as it is, apart from its dots.
    QString sender = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

ResponseListener::ResponseListener(QObject* context, QString path, std::function<void(const Answer&)> done)
    : QObject(context), m_path(std::move(path)), m_done(std::move(done))
{
    // The string-based SLOT connection matches the signal's (uint, map) arguments by signature.
    // The listener is a child of `context`, so it is destroyed along with it.
    QDBusConnection::sessionBus().connect(kService, m_path, kRequestInterface, QStringLiteral("Response"), this,
                                          SLOT(onResponse(uint, QVariantMap)));
}

void ResponseListener::onResponse(uint response, const QVariantMap& results)
{
    finish(Answer{response, results, {}});
}

void ResponseListener::finish(const Answer& answer)
{
    // m_finished keeps the outcome single: once one Answer has gone out, a Response after a call
    // error, or an error after a Response, is ignored.
    if (m_finished)
        return;
    m_finished = true;
    QDBusConnection::sessionBus().disconnect(kService, m_path, kRequestInterface, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    // deleteLater, not delete, because finish() runs inside this object's slot or inside the
    // watcher's lambda.
    deleteLater();
    if (m_done)
        m_done(answer);
}

void request(QObject* context, const QString& interface, const QString& method, const QVariantList& leading,
             QVariantMap options, std::function<void(const Answer&)> done, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = newToken();
    // `options` arrives by value, so adding the token leaves the caller's map untouched.
    options.insert(QStringLiteral("handle_token"), token);
    // Listening first: the Response may come before the call's own reply.
    auto* listener = new ResponseListener(context, requestPath(bus.baseService(), token), std::move(done));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    QVariantList args = leading;
    args << options;
    call.setArguments(args);
    // The watcher is a child of the listener, so it disappears with it. Only an error reply
    // matters here: a successful reply just names the Request path, and the outcome arrives
    // through Response.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), listener);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener, [listener, watcher] {
        watcher->deleteLater();
        if (watcher->isError())
            listener->finish(Answer{2, {}, watcher->error().message()});
    });
}

uint interfaceVersion(const QString& interface, QString* problem, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (problem)
            *problem = QStringLiteral("not on the session bus");
        return 0;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    // Blocks for up to `timeoutMs`. An error reply, for example when no portal service answers,
    // leaves its message in `problem`.
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (problem)
            *problem = reply.errorMessage();
        return 0;
    }
    // Get wraps the value in a variant; a missing or non-numeric value gives 0.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

void interfaceVersion(QObject* context, const QString& interface, std::function<void(uint, const QString&)> done,
                      int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so `done` runs after this function returns, as it does on the asynchronous path,
        // and not at all if `context` is destroyed first.
        QMetaObject::invokeMethod(context, [done] { done(0, QStringLiteral("not on the session bus")); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    // Both the watcher and the connection belong to `context`, so no callback runs once it is
    // gone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return done(0, reply.errorMessage());
        done(reply.arguments().value(0).value<QDBusVariant>().variant().toUInt(), QString());
    });
}

}  // namespace portal
