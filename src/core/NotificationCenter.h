#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

// Names of the application notifications.
namespace Notifications {
inline const QString startRecording = QStringLiteral("wendraStartRecording");
inline const QString stopRecording = QStringLiteral("wendraStopRecording");
inline const QString cancelPipeline = QStringLiteral("wendraCancelPipeline");
inline const QString openSettings = QStringLiteral("wendraOpenSettings");
inline const QString chordTriggered = QStringLiteral("wendraChordTriggered");
// Payload key of chordTriggered; its value is a ChordAction (QVariant::fromValue).
inline const QString actionKey = QStringLiteral("action");
// Optional payload key of openSettings: the title of the tab to show ("Models").
inline const QString tabKey = QStringLiteral("tab");
}  // namespace Notifications

// Process-wide notification centre. Posts carry no sender. Observers are
// always called queued on the thread of their context object (the main
// thread for every observer in the app), so a handler runs on a later turn of
// the event loop than the post, after any state change queued before it.
// The context is held weakly: once it is destroyed its handlers are dropped.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariantMap& userInfo)>;

    NotificationCenter() = default;
    static NotificationCenter& shared();

    QMetaObject::Connection addObserver(const QString& name, QObject* context, Handler handler);
    void post(const QString& name, const QVariantMap& userInfo = {});

signals:
    void posted(const QString& name, const QVariantMap& userInfo);
};
