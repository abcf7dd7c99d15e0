#include "settings/KeyValueStore.h"

#include "core/Shared.h"
#include "settings/ConsoleLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString organisation = QStringLiteral("Wendra");
const QString application = QStringLiteral("Wendra");

std::unique_ptr<QSettings> open(const QString& path)
{
    auto s = std::make_unique<QSettings>(path, QSettings::NativeFormat);
    // Never fall back to writing the file in place: that could leave half a
    // document behind when the process dies during a save.
    s->setAtomicSyncRequired(true);
    return s;
}

// QSettings serialises writers with a lock file "<file>.lock" that holds
// the owner's process id and is locked with flock() while held. A writer
// killed between creating that file and writing its id leaves an empty lock
// that QLockFile only declares stale after 30 s, so every later save (and the
// main thread with it) would hang that long. An empty lock that nobody holds
// locked, twice 20 ms apart, is such a leftover: remove it.
bool isUnownedEmptyLock(const QByteArray& path, struct stat* identity)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool unowned = ::fstat(fd, &st) == 0 && st.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (unowned)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    if (identity)
        *identity = st;
    return unowned;
}

void removeDeadLock(const QByteArray& lock)
{
    struct stat first {};
    if (!isUnownedEmptyLock(lock, &first))
        return;
    // A live writer may be between creating the file and locking it.
    QThread::msleep(20);
    struct stat second {};
    if (!isUnownedEmptyLock(lock, &second) || first.st_ino != second.st_ino || first.st_dev != second.st_dev)
        return;
    if (::unlink(lock.constData()) == 0)
        console::line(QStringLiteral("KeyValueStore"), QStringLiteral("Removed the lock left by a stopped writer: "),
                      QString::fromLocal8Bit(lock));
}

// The lock, and the lock QLockFile takes while it removes a stale lock.
void removeDeadLocks(const QString& settingsPath)
{
    const QByteArray lock = QFile::encodeName(settingsPath + QLatin1String(".lock"));
    removeDeadLock(lock + ".rmlock");
    removeDeadLock(lock);
}

// QSaveFile writes next to the file as "<file>.XXXXXX" and renames it over
// the file; a writer killed before the rename leaves that temporary file. A
// live save holds one for milliseconds, so one older than a minute is litter.
void removeStaleTemporaryFiles(const QString& settingsPath)
{
    const QFileInfo info(settingsPath);
    const QRegularExpression temporary(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
                                       + QLatin1String("\\.[A-Za-z0-9]{6}$"));
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QDir dir = info.absoluteDir();
    for (const QFileInfo& f : dir.entryInfoList({info.fileName() + QLatin1String(".??????")}, QDir::Files | QDir::Hidden))
        if (temporary.match(f.fileName()).hasMatch() && f.lastModified().toUTC() < cutoff)
            QFile::remove(f.absoluteFilePath());
}

QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError: return QStringLiteral("no error");
    case QSettings::AccessError: return QStringLiteral("access error");
    case QSettings::FormatError: return QStringLiteral("format error");
    }
    return {};
}
}  // namespace

KeyValueStore::KeyValueStore()
    : m_filePath(QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, application).fileName())
{
}

KeyValueStore::KeyValueStore(const QString& filePath) : m_filePath(filePath) {}

KeyValueStore& KeyValueStore::shared()
{
    return sharedInstance<KeyValueStore>();
}

QString KeyValueStore::filePath() const
{
    return m_filePath;
}

std::optional<QByteArray> KeyValueStore::data(const QString& key) const
{
    const auto s = open(m_filePath);
    if (!s->contains(key))
        return std::nullopt;
    return s->value(key).toByteArray();
}

bool KeyValueStore::setData(const QList<QPair<QString, QByteArray>>& values)
{
    removeDeadLocks(m_filePath);
    removeStaleTemporaryFiles(m_filePath);
    const auto s = open(m_filePath);
    for (const auto& [key, value] : values)
        s->setValue(key, value);
    s->sync();
    // A format error only says the old file had lines QSettings could not
    // parse; the new file was still written. Access errors mean no write.
    if (s->status() == QSettings::AccessError) {
        console::line(QStringLiteral("KeyValueStore"), QStringLiteral("Failed to write settings: "),
                      m_filePath + QLatin1String(" (") + statusText(s->status()) + QLatin1Char(')'));
        return false;
    }
    return true;
}

bool KeyValueStore::remove(const QString& key)
{
    removeDeadLocks(m_filePath);
    const auto s = open(m_filePath);
    s->remove(key);
    s->sync();
    return s->status() != QSettings::AccessError;
}

QString KeyValueStore::keepCopy() const
{
    if (m_filePath.isEmpty() || !QFileInfo::exists(m_filePath))
        return {};
    const QString copy = m_filePath + QStringLiteral(".unreadable-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFileInfo::exists(copy) || QFile::copy(m_filePath, copy))
        return copy;
    return {};
}

bool KeyValueStore::isUnreadable() const
{
    if (m_filePath.isEmpty() || QFileInfo(m_filePath).size() == 0)
        return false;
    const auto s = open(m_filePath);
    if (s->status() == QSettings::FormatError)
        return true;
    const QStringList keys = s->allKeys();
    return !keys.isEmpty() && std::none_of(keys.begin(), keys.end(),
                        [](const QString& key) { return key.startsWith(QLatin1String("com.wendra.")); });
}

std::optional<QByteArray> MemoryKeyValueStore::data(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool MemoryKeyValueStore::setData(const QList<QPair<QString, QByteArray>>& values)
{
    if (m_failWrites)
        return false;
    for (const auto& [key, value] : values)
        m_values.insert(key, value);
    ++m_writes;
    return true;
}

bool MemoryKeyValueStore::remove(const QString& key)
{
    m_values.remove(key);
    return true;
}

StoredDocument::StoredDocument(KeyValueStore& store, QString key, QString component)
    : m_store(store), m_key(std::move(key)), m_component(std::move(component))
{
}

std::optional<QByteArray> StoredDocument::read() const
{
    return m_store.data(m_key);
}

void StoredDocument::markUnreadable(const QByteArray& bytes)
{
    m_unreadable = bytes;
}

bool StoredDocument::write(const QByteArray& json)
{
    if (!m_unreadable)
        return m_store.setData(m_key, json);
    const QString backupKey = StoreKeys::unreadable(m_key);
    if (!m_store.setData({{backupKey, *m_unreadable}, {m_key, json}}))
        return false;
    console::line(m_component, QStringLiteral("Stored document could not be read, kept its bytes under: "), backupKey);
    m_unreadable.reset();
    return true;
}

QString StoredDocument::keepDamagedFile() const
{
    const QString copy = m_store.keepCopy();
    if (!copy.isEmpty())
        return QStringLiteral("a copy of the old settings file is at %1").arg(copy);
    if (m_unreadable)
        return QStringLiteral("the unreadable part is kept in the settings under \u201c%1\u201d")
            .arg(StoreKeys::unreadable(m_key));
    return QStringLiteral("the old settings file could not be copied aside");
}
