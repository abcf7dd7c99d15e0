/*
 * Keeps the user's format templates in memory, loaded once from the store when constructed. Every
 * edit is wrapped as a change and queued to this object's thread. There the change is applied,
 * formatsChanged is emitted, and the whole list is written back.
 */
#include "output/SyncService.h"

#include "core/Shared.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

SyncService::SyncService() : SyncService(KeyValueStore::shared()) {}

SyncService::SyncService(KeyValueStore& store, QObject* parent)
    : QObject(parent), m_document(store, StoreKeys::customFormats, QStringLiteral("SyncService"))
{
    // Only an object without a parent can be moved. The move makes queued changes run on the
    // application's main thread.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !parent && thread() != app->thread())
        moveToThread(app->thread());
    if (const auto bytes = m_document.read()) {
        if (auto list = FormatTemplate::decodeList(*bytes))
            m_formats = std::move(*list);
        else {
            // Undecodable bytes leave m_formats empty; loadProblem then holds a message that
            // includes where keepDamagedFile put the damaged copy.
            m_document.markUnreadable(*bytes);
            m_loadProblem = QStringLiteral("Your own formats could not be read, so only the built-in formats are "
                                           "offered; ")
                            + m_document.keepDamagedFile() + QLatin1Char('.');
        }
    }
}

SyncService& SyncService::shared()
{
    return sharedInstance<SyncService>();
}

void SyncService::addFormat(const FormatTemplate& format)
{
    // The template is copied into the lambda because it runs later, after the caller's reference
    // may be gone.
    apply([format](QList<FormatTemplate>& list) { list.append(format); });
}

void SyncService::updateFormat(const FormatTemplate& format)
{
    apply([format](QList<FormatTemplate>& list) {
        for (FormatTemplate& t : list)
            if (t.id == format.id) {
                t = format;
                return;
            }
    });
}

void SyncService::deleteFormat(const QUuid& id)
{
    apply([id](QList<FormatTemplate>& list) { list.removeIf([&](const FormatTemplate& t) { return t.id == id; }); });
}

void SyncService::apply(std::function<void(QList<FormatTemplate>&)> change)
{
    // The connection is queued even when called from the main thread, so formats() does not show
    // the change right after the call; changes run in the order they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, change = std::move(change)] {
            change(m_formats);
            // Listeners are told before the list is written to the store.
            emit formatsChanged();
            save();
        },
        Qt::QueuedConnection);
}

void SyncService::save()
{
    m_document.write(FormatTemplate::encodeList(m_formats));
}
