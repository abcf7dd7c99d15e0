/*
 * Keeps the API key in a mutex-guarded cache backed by the secret store through QtKeychain. Each
 * store operation runs synchronously: a local event loop spins until the job finishes. load reads
 * the entry at most once per object. setKey updates the cache first, then writes or deletes the
 * entry, and emits changed. Only m_cached is guarded by the mutex.
 */
#include "llm/ApiKeyStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>

namespace {

const QString kEntry = QStringLiteral("openai-compatible-api-key");
QMutex cacheMutex;

// Runs a keychain job to its end on this thread.
void runToEnd(QKeychain::Job& job)
{
    // Auto-delete is off because the job is a stack object that the caller still reads after it
    // has finished.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(kEntry);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

}  // namespace

ApiKeyStore::ApiKeyStore(QString service, QObject* parent) : QObject(parent), m_service(std::move(service)) {}

ApiKeyStore& ApiKeyStore::shared()
{
    static ApiKeyStore* const instance = new ApiKeyStore();
    return *instance;
}

QString ApiKeyStore::key() const
{
    QMutexLocker lock(&cacheMutex);
    return m_cached;
}

bool ApiKeyStore::sessionOnly() const
{
    return m_sessionOnly;
}

void ApiKeyStore::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QKeychain::ReadPasswordJob job(m_service);
    runToEnd(job);
    if (job.error() == QKeychain::NoError) {
        QMutexLocker lock(&cacheMutex);
        m_cached = job.textData();
    } else if (job.error() != QKeychain::EntryNotFound) {
        // A missing entry just means there is no key. Any other error marks the store unusable, so
        // sessionOnly() reports true.
        m_sessionOnly = true;
    }
}

std::optional<QString> ApiKeyStore::setKey(const QString& key)
{
    m_loaded = true;
    {
        QMutexLocker lock(&cacheMutex);
        // An unchanged key skips the store, unless the last write failed; in that case the write
        // is tried again.
        if (m_cached == key && !m_sessionOnly)
            return std::nullopt;
        m_cached = key;
    }
    std::optional<QString> note;
    if (key.isEmpty()) {
        QKeychain::DeletePasswordJob job(m_service);
        runToEnd(job);
        // Deleting clears the session-only state whatever the job reports.
        m_sessionOnly = false;
    } else {
        QKeychain::WritePasswordJob job(m_service);
        job.setTextData(key);
        runToEnd(job);
        m_sessionOnly = job.error() != QKeychain::NoError;
        if (m_sessionOnly)
            note = QStringLiteral("There is no secret store on this desktop to keep the API key in, so it is kept "
                                  "only until Wendra quits.");
    }
    emit changed();
    return note;
}
