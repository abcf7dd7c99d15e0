#pragma once

#include "input/InputBackend.h"
#include "platform/HoldKeyDebounce.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

class QDBusServiceWatcher;

// The hold key through the GlobalShortcuts portal (KDE Plasma 5.27 and
// later, GNOME 48 and later, Hyprland): one shortcut, "Wendra: hold to
// dictate", whose press (Activated) and release (Deactivated) come out as
// holdKeyChanged(), debounced (HoldKeyDebounce). The user chooses the key in
// the desktop's settings; Wendra only proposes one.
//
// Session set-up: CreateSession carries the shortcut in its options (KDE
// 5.27, portal version 1, registers it from there; its BindShortcuts only
// opens System Settings); then ListShortcuts, and BindShortcuts only when
// the shortcut is not bound yet (newer portals, which may ask the user).
//
// Where the desktop has no such portal, or it refuses, the route's own way
// takes over: `fallback` (a desktop shortcut running wendra-cli) with its
// words for the "Ready" line. The console says which is in use.
class GlobalShortcutsHoldKey : public InputBackend {
    Q_OBJECT
public:
    static inline const QString kShortcutId = QStringLiteral("hold-to-dictate");
    // The portal's shortcut syntax (modifiers in capitals, then the key's
    // XKB name); KDE reads it as a Qt key sequence, which takes it too.
    static inline const QString kDefaultTrigger = QStringLiteral("CTRL+ALT+space");

    GlobalShortcutsHoldKey(std::unique_ptr<InputBackend> fallback, QString fallbackHowTo,
                           QString preferredTrigger = kDefaultTrigger, QObject* parent = nullptr);
    ~GlobalShortcutsHoldKey() override;

    void start(EventHandler handler) override;
    bool canObserveAndInject() const override;
    QString problem() const override;
    void tapSpace() override {}
    void postPaste() override {}
    void setEscapeGrabbed(bool) override {}
    void setChordKeysGrabbed(bool) override {}
    QString desktopHoldKey() const override;
    QString howToDictate() const override;

    bool usesPortal() const { return m_step == Step::bound; }

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Step { idle, asking, creating, listing, binding, bound, fallback };
    void askPortal();
    void createSession();
    // After BindShortcuts: a shortcut still missing means the fallback.
    void listShortcuts(bool afterBinding = false);
    void bindShortcuts();
    // Takes the bound shortcuts from a ListShortcuts or BindShortcuts answer:
    // true when ours is among them (its key text kept).
    bool takeShortcuts(const QVariant& shortcuts);
    void useFallback(const QString& why);
    void apply(HoldKeyDebounce::Change change);
    void scheduleExpiry();
    QVariant shortcutList() const;
    void listenToSession(bool on);

    std::unique_ptr<InputBackend> m_fallback;
    QString m_fallbackHowTo;
    QString m_preferredTrigger;
    EventHandler m_handler;
    Step m_step = Step::idle;
    QString m_session;
    QString m_trigger;  // as the desktop describes it
    QString m_fallbackReason;
    HoldKeyDebounce m_debounce;
    QElapsedTimer m_clock;
    QTimer m_expiry;
    QDBusServiceWatcher* m_portalWatch = nullptr;
};
