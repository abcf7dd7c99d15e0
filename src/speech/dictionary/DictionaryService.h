#pragma once

#include "settings/KeyValueStore.h"
#include "speech/dictionary/DictionaryEntry.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The user's custom dictionary: corrections applied to every transcript.
//
// Stored under "com.wendra.dictionary" as one JSON array. Creating the
// service loads it; when nothing usable is stored (nothing, an empty array, or
// a document that cannot be decoded) the two seed entries are written. An
// undecodable document is first kept under "com.wendra.dictionary.unreadable".
// A damaged dictionary is never replaced silently: an undecodable document,
// or a settings file that cannot be read at all, is copied aside at once and
// loadProblem() says so and where. In the second case the seeds stay in
// memory and nothing is written over the damaged file at load.
//
// Threads: entries change on the main thread only (settings, creation).
// applyCorrections() and entries() may be called from any thread: they work
// on a copy of the list taken under a short lock.
class DictionaryService : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    DictionaryService();  // the user's store, the packs shipped with the application
    DictionaryService(KeyValueStore& store, const QString& packDirectory, Clock clock = {}, QObject* parent = nullptr);

    static DictionaryService& shared();

    // ":/DomainPacks": the packs compiled into the application.
    static QString defaultPackDirectory();
    // The packs the settings offer: "dev", "medical", "legal".
    static const QStringList& packNames();

    QList<DictionaryEntry> entries() const;
    // Replaces the whole list (settings edits: add, remove, remove a pack).
    // Call save() afterwards to store it.
    void setEntries(const QList<DictionaryEntry>& entries);

    // Applies the enabled entries for the language (empty: no language, so
    // only entries without one) to text: longest fromText first, whole words,
    // case-insensitive, toText used as a replacement template.
    QString applyCorrections(const QString& text, const QString& language = {}) const;
    static QString applyCorrections(const QList<DictionaryEntry>& entries, const QString& text,
                                    const QString& language);

    void save();
    // Replaces the entry with the same id and saves; unknown id: nothing.
    void updateEntry(const DictionaryEntry& entry);
    // Appends the entries of pack "<name>.json" in the pack folder and saves.
    // Installing a pack twice adds its entries twice.
    void installPack(const QString& name);
    // The distinct packs that entries came from, in no particular order.
    QStringList installedPacks() const;

    // Why the stored dictionary could not be used and where the old one is,
    // for the user; nothing when it loaded (or there was none yet).
    std::optional<QString> loadProblem() const { return m_loadProblem; }

signals:
    void entriesChanged();

private:
    void load();
    void seedDefaults(bool store);
    QDateTime now() const;

    StoredDocument m_document;
    QString m_packDirectory;
    Clock m_clock;
    mutable QMutex m_entriesLock;  // guards m_entries against readers on other threads
    QList<DictionaryEntry> m_entries;
    std::optional<QString> m_loadProblem;
    bool m_fileDamaged = false;  // nothing of ours could be read from the file
};

// Expands a replacement template for one match: "$" and a digit names a
// captured group ("$0" the whole match; further digits are taken while they
// name an existing group), a backslash takes the next character literally,
// anything else is copied. A group that does not exist inserts nothing.
class QRegularExpressionMatch;
QString expandReplacementTemplate(const QString& replacement, const QRegularExpressionMatch& match, int groupCount);
