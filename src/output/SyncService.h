#pragma once

#include "output/FormatTemplate.h"
#include "settings/KeyValueStore.h"

#include <QList>
#include <QObject>
#include <QUuid>
#include <functional>
#include <optional>

// The user's own format templates, kept on this machine under
// "com.wendra.customFormats" as one JSON array, in the order they were added.
// Holds no built-in template.
//
// The editing operations may be called from any thread and return at once:
// each change is applied later on the main thread, then the whole list is
// saved; formatsChanged() follows. Changes run in the order they were asked.
// A stored list that cannot be decoded leaves the list empty and is kept
// under "com.wendra.customFormats.unreadable" before the next save replaces
// it; not silently: the settings file is copied aside at once and
// loadProblem() says so and where (the app shows it at launch beside the
// settings' and the dictionary's).
class SyncService : public QObject {
    Q_OBJECT
public:
    SyncService();  // the user's store
    explicit SyncService(KeyValueStore& store, QObject* parent = nullptr);

    static SyncService& shared();

    // Main thread only.
    QList<FormatTemplate> formats() const { return m_formats; }
    // Why the stored formats could not be used, in words for the user.
    std::optional<QString> loadProblem() const { return m_loadProblem; }

    // Appends the template (even when its id is already in the list).
    void addFormat(const FormatTemplate& format);
    // Replaces the first template with the same id; the list is saved even
    // when there is none.
    void updateFormat(const FormatTemplate& format);
    // Removes every template with the id.
    void deleteFormat(const QUuid& id);

signals:
    void formatsChanged();

private:
    void apply(std::function<void(QList<FormatTemplate>&)> change);
    void save();

    StoredDocument m_document;
    QList<FormatTemplate> m_formats;
    std::optional<QString> m_loadProblem;
};
