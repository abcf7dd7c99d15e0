#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// Keys of the documents kept in the per-user store. Each holds one compact
// UTF-8 JSON document as bytes; every save rewrites the whole document.
namespace StoreKeys {
inline const QString userPreferences = QStringLiteral("com.wendra.userPreferences");
inline const QString dictionary = QStringLiteral("com.wendra.dictionary");
inline const QString customFormats = QStringLiteral("com.wendra.customFormats");
// A document that could not be decoded is kept under "<key>.unreadable"
// before it is overwritten (the latest one only).
inline const QString unreadableSuffix = QStringLiteral(".unreadable");
inline QString unreadable(const QString& key) { return key + unreadableSuffix; }
}  // namespace StoreKeys

// The per-user key-value store: QSettings in its native format for
// organisation "Wendra" and application "Wendra", i.e.
// ~/.config/Wendra/Wendra.conf (XDG_CONFIG_HOME honoured), one byte value per
// key.
//
// Every write goes through QSettings::sync(), which replaces the file with
// QSaveFile (a temporary file renamed over the old one) under a lock file, so
// a process killed during a save leaves either the old file or the new one.
// Several keys written by one setData() call land in the same replacement.
//
// Main thread only (like every store of the application). Each call opens the
// file afresh, so changes made by another process (wendra-cli) are seen.
class KeyValueStore {
public:
    KeyValueStore();                                 // the user's store
    explicit KeyValueStore(const QString& filePath);  // a store in a given file (tests)
    virtual ~KeyValueStore() = default;
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    static KeyValueStore& shared();

    // The file behind the store (empty for an in-memory store).
    virtual QString filePath() const;

    // Bytes stored under key, or nothing when the key is absent.
    virtual std::optional<QByteArray> data(const QString& key) const;
    // Replaces the values of the given keys in one atomic save. Returns false
    // (and writes a console line) when the file could not be written.
    virtual bool setData(const QList<QPair<QString, QByteArray>>& values);
    bool setData(const QString& key, const QByteArray& value) { return setData({{key, value}}); }
    virtual bool remove(const QString& key);
    // Copies the whole file beside it as "<file>.unreadable-<date>-<time>"
    // (for the user to find when a document in it could not be read).
    // Returns the copy's path, empty when there is no file or no copy.
    virtual QString keepCopy() const;
    // The file has content but nothing of ours can be read from it (it does
    // not parse, or holds keys but no "com.wendra." one): damaged, not new.
    virtual bool isUnreadable() const;

protected:
    struct InMemory {};
    explicit KeyValueStore(InMemory) {}

private:
    QString m_filePath;
};

// A store that keeps its values in memory: for tests and fuzzers that need
// no file. Writes can be made to fail to exercise error paths.
class MemoryKeyValueStore : public KeyValueStore {
public:
    MemoryKeyValueStore() : KeyValueStore(InMemory{}) {}

    QString filePath() const override { return {}; }
    QString keepCopy() const override { return {}; }
    bool isUnreadable() const override { return false; }
    std::optional<QByteArray> data(const QString& key) const override;
    bool setData(const QList<QPair<QString, QByteArray>>& values) override;
    using KeyValueStore::setData;
    bool remove(const QString& key) override;

    int writeCount() const { return m_writes; }
    void setFailWrites(bool fail) { m_failWrites = fail; }
    QHash<QString, QByteArray> values() const { return m_values; }

private:
    QHash<QString, QByteArray> m_values;
    int m_writes = 0;
    bool m_failWrites = false;
};

// One stored document as a service sees it: loads the bytes, remembers them
// when the service could not decode them, and on the next save keeps those
// bytes under "<key>.unreadable" (in the same atomic write) so a damaged
// document is never silently lost.
class StoredDocument {
public:
    StoredDocument(KeyValueStore& store, QString key, QString component);

    std::optional<QByteArray> read() const;
    // The service could not decode what read() returned.
    void markUnreadable(const QByteArray& bytes);
    bool hasUnreadable() const { return m_unreadable.has_value(); }
    // Writes the document, preceded by the backup of an unreadable one.
    bool write(const QByteArray& json);
    // The document (markUnreadable) or the whole file could not be read:
    // copies the file aside now, before anything is written over it, and
    // says where the old data is, in words for the user ("a copy of the old
    // settings file is at …").
    QString keepDamagedFile() const;

    KeyValueStore& store() const { return m_store; }
    const QString& key() const { return m_key; }

private:
    KeyValueStore& m_store;
    QString m_key;
    QString m_component;
    std::optional<QByteArray> m_unreadable;
};
