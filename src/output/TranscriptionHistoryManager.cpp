/*
 * Keeps the newest dictations in memory, newest first and never more than maxRecords. add() puts a
 * record stamped by the injected clock (or the current UTC time) at the front and trims the tail.
 * setRecords() replaces the whole list, cut to the same bound. Each call emits recordsChanged
 * once, after the list is in bounds.
 */
#include "output/TranscriptionHistoryManager.h"

#include "core/Shared.h"

#include <QCoreApplication>
#include <QThread>

TranscriptionHistoryManager::TranscriptionHistoryManager(Clock clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock))
{
    // A manager built off the main thread with no parent moves itself to the application's thread,
    // so its signal is delivered there. A parented object stays put, since Qt refuses to move an
    // object that has a parent.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !parent && thread() != app->thread())
        moveToThread(app->thread());
}

TranscriptionHistoryManager& TranscriptionHistoryManager::shared()
{
    return sharedInstance<TranscriptionHistoryManager>();
}

void TranscriptionHistoryManager::setRecords(const QList<TranscriptionRecord>& records)
{
    // mid(0, maxRecords) keeps only the first five: a list of seven keeps its first five, and a
    // shorter or empty one stays whole.
    m_records = records.mid(0, maxRecords);
    emit recordsChanged();
}

void TranscriptionHistoryManager::add(const QString& text, const QString& format)
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    m_records.prepend(TranscriptionRecord{QUuid::createUuid(), text, now, format});
    if (m_records.size() > maxRecords)
        m_records.resize(maxRecords);
    // One notice per addition, after the list is back within its bound.
    emit recordsChanged();
}
