#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The API key of the OpenAI-compatible server. It lives in the desktop's
// secret store (the Secret Service, through QtKeychain, with its plain-file
// fallback off) and in this object's memory; never in the settings file, the
// console or an error text. With no secret store the key is kept for this
// session only, and sessionOnly() says so for Settings to show.
//
// Main thread: the store is asked on first use and after every change;
// workers read the cached copy through key().
class ApiKeyStore : public QObject {
    Q_OBJECT
public:
    // `service` names the entry in the secret store.
    explicit ApiKeyStore(QString service = QStringLiteral("Wendra"), QObject* parent = nullptr);
    static ApiKeyStore& shared();

    // The key, or empty; any thread.
    QString key() const;
    bool sessionOnly() const;
    // Reads the secret store once (blocks until it answers).
    void load();
    // Saves (an empty key deletes). Returns a note for the user when the key
    // could not go into the secret store and is kept for the session only.
    std::optional<QString> setKey(const QString& key);

signals:
    void changed();

private:
    QString m_service;
    mutable QString m_cached;
    bool m_loaded = false;
    bool m_sessionOnly = false;
};
