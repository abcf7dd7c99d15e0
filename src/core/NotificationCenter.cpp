/*
 * Each observer is a queued connection from the single posted signal to a lambda that filters on
 * the name, so every post reaches every observer's filter.
 */
#include "core/NotificationCenter.h"

#include "core/Shared.h"

NotificationCenter& NotificationCenter::shared()
{
    return sharedInstance<NotificationCenter>();
}

QMetaObject::Connection NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler)
{
    return connect(
        this, &NotificationCenter::posted, context,
        [name, handler = std::move(handler)](const QString& posted, const QVariantMap& userInfo) {
            // Posts under other names return here without calling the handler.
            if (posted == name)
                handler(userInfo);
        },
        Qt::QueuedConnection);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    emit posted(name, userInfo);
}
