/*
 * Gets the hold key from the desktop's GlobalShortcuts portal over D-Bus and turns the shortcut's
 * Activated and Deactivated signals into holdKeyChanged, or else hands over to a fallback input
 * backend. The step runs from idle through asking (portal version), creating (CreateSession) and
 * listing (ListShortcuts) to bound, passing through binding (BindShortcuts) only when the list
 * lacks our shortcut. A refusal, a closed session or a vanished portal moves it to fallback.
 * Presses and releases go through HoldKeyDebounce, whose pending checks m_expiry runs as a
 * single-shot timer measured against m_clock. The handler stored by start() is given to the
 * fallback whenever the fallback takes over.
 */
#include "platform/wayland/common/GlobalShortcutsHoldKey.h"

#include "platform/wayland/common/PortalRequest.h"
#include "settings/ConsoleLine.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QMetaObject>

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

}  // namespace

// The metatype declaration lets QVariant carry PortalShortcut, which shortcutList and
// shortcutsFrom rely on; the macro must stand at global scope.
Q_DECLARE_METATYPE(PortalShortcut)

namespace {

// Marshalled as an (sa{sv}) structure, so once the list type is registered a QList<PortalShortcut>
// goes over the bus as a(sa{sv}).
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

void registerTypes()
{
    // The static initializer makes registration run once per process; the constructor calls this
    // before any portal call marshals the list.
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(done);
}

// Answers read from D-Bus arrive as a QDBusArgument still to be demarshalled, while a value built
// locally already holds the list. An answer of any other shape gives an empty list, so
// takeShortcuts returns false.
QList<PortalShortcut> shortcutsFrom(const QVariant& value)
{
    QList<PortalShortcut> list;
    if (value.canConvert<QDBusArgument>())
        qvariant_cast<QDBusArgument>(value) >> list;
    else
        list = value.value<QList<PortalShortcut>>();
    return list;
}

}  // namespace

GlobalShortcutsHoldKey::GlobalShortcutsHoldKey(std::unique_ptr<InputBackend> fallback, QString fallbackHowTo,
                                               QString preferredTrigger, QObject* parent)
    : InputBackend(parent),
      m_fallback(std::move(fallback)),
      m_fallbackHowTo(std::move(fallbackHowTo)),
      m_preferredTrigger(std::move(preferredTrigger))
{
    registerTypes();
    m_clock.start();
    m_expiry.setSingleShot(true);
    // On expiry the debounce decides whether a press has lasted without a reported release. Any
    // resulting change is applied, and the next check is scheduled.
    connect(&m_expiry, &QTimer::timeout, this, [this] {
        const HoldKeyDebounce::Change change = m_debounce.expire(m_clock.elapsed());
        if (change == HoldKeyDebounce::Change::released)
            console::line(QStringLiteral("[Wayland] The desktop did not say when the hold key came up: taken as let go "
                                         "now."));
        apply(change);
        scheduleExpiry();
    });
    // Fallback status changes are forwarded only while the fallback is in use, so while the portal
    // is pending or bound they are not emitted.
    if (m_fallback)
        connect(m_fallback.get(), &InputBackend::statusChanged, this, [this] {
            if (m_step == Step::fallback)
                emit statusChanged();
        });
}

GlobalShortcutsHoldKey::~GlobalShortcutsHoldKey()
{
    // Listening stops first so the session's Closed signal reaches no slot; the Close call is sent
    // without waiting for its reply.
    if (!m_session.isEmpty()) {
        listenToSession(false);
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(portal::kService, m_session, kSessionInterface, QStringLiteral("Close")));
    }
}

void GlobalShortcutsHoldKey::start(EventHandler handler)
{
    // The handler is kept for useFallback. While asking, creating, listing or binding, nothing
    // more happens here and the portal's answer decides. Already bound, or in fallback without a
    // fallback backend, statusChanged is queued so the caller hears it after start returns.
    m_handler = handler;
    switch (m_step) {
    case Step::idle: askPortal(); break;
    case Step::fallback:
        if (m_fallback)
            m_fallback->start(handler);
        else
            QMetaObject::invokeMethod(this, &InputBackend::statusChanged, Qt::QueuedConnection);
        break;
    case Step::bound: QMetaObject::invokeMethod(this, &InputBackend::statusChanged, Qt::QueuedConnection); break;
    default: break;  // the portal is still answering
    }
}

bool GlobalShortcutsHoldKey::canObserveAndInject() const
{
    if (m_step == Step::bound)
        return true;
    if (m_step == Step::fallback)
        return m_fallback && m_fallback->canObserveAndInject();
    return false;
}

QString GlobalShortcutsHoldKey::problem() const
{
    switch (m_step) {
    case Step::bound: return {};
    case Step::fallback: return m_fallback ? m_fallback->problem() : m_fallbackReason;
    // Any step other than bound or fallback means a portal answer is still pending.
    default: return QStringLiteral("Waiting for the desktop to give Wendra its hold key (global shortcuts).");
    }
}

QString GlobalShortcutsHoldKey::desktopHoldKey() const
{
    // Empty while not bound, and also when bound but the desktop gave no trigger description.
    return m_step == Step::bound ? m_trigger : QString();
}

QString GlobalShortcutsHoldKey::howToDictate() const
{
    if (m_step != Step::bound)
        return m_fallbackHowTo;
    if (m_trigger.isEmpty())
        return QStringLiteral("hold the key set for Wendra's \"Hold to dictate\" shortcut in the desktop's settings, "
                              "and let go to insert the text");
    return QStringLiteral("hold %1 to dictate, and let go to insert the text").arg(m_trigger);
}

// Exactly one entry, kShortcutId, with a description and, when one was given, the preferred
// trigger; CreateSession and BindShortcuts both send this same list.
QVariant GlobalShortcutsHoldKey::shortcutList() const
{
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), QStringLiteral("Hold to dictate"));
    if (!m_preferredTrigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), m_preferredTrigger);
    return QVariant::fromValue(QList<PortalShortcut>{{kShortcutId, properties}});
}

void GlobalShortcutsHoldKey::askPortal()
{
    // Without blocking: the portal may be started for this very call.
    m_step = Step::asking;
    // A version of 0 sends the route to the fallback with the portal's problem text; any other
    // version goes on to create a session.
    portal::interfaceVersion(this, kInterface, [this](uint version, const QString& problem) {
        if (version == 0)
            return useFallback(QStringLiteral("the desktop has no global shortcuts portal (%1)").arg(problem));
        createSession();
    });
}

void GlobalShortcutsHoldKey::createSession()
{
    m_step = Step::creating;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), portal::newToken());
    // Version 1 of KDE's portal registers the shortcuts given here; newer
    // portals ignore them and take BindShortcuts.
    options.insert(QStringLiteral("shortcuts"), shortcutList());
    // Any non-zero response, a failed call included, means fallback. The session handle may arrive
    // as an object path or as a string.
    portal::request(this, kInterface, QStringLiteral("CreateSession"), {}, options, [this](const portal::Answer& answer) {
        if (answer.response != 0)
            return useFallback(answer.callError.isEmpty()
                                   ? QStringLiteral("the desktop did not open a global shortcuts session")
                                   : QStringLiteral("the global shortcuts portal failed: %1").arg(answer.callError));
        const QVariant handle = answer.results.value(QStringLiteral("session_handle"));
        m_session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (m_session.isEmpty())
            return useFallback(QStringLiteral("the global shortcuts portal gave no session"));
        listenToSession(true);
        // A portal that stops (a crash, a restart) takes the session with it
        // and says nothing more.
        if (!m_portalWatch) {
            m_portalWatch = new QDBusServiceWatcher(portal::kService, QDBusConnection::sessionBus(),
                                                    QDBusServiceWatcher::WatchForUnregistration, this);
            connect(m_portalWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
                if (m_session.isEmpty())
                    return;
                listenToSession(false);
                m_session.clear();
                useFallback(QStringLiteral("the desktop's portal stopped"));
            });
        }
        listShortcuts();
    });
}

// One lambda both connects and disconnects, so both directions use identical arguments. The three
// portal signals come from the shared portal path and carry a session path that the slots compare
// with m_session; Closed is watched on the session's own path. Turning listening off must
// therefore happen before m_session is cleared.
void GlobalShortcutsHoldKey::listenToSession(bool on)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto link = [&](const QString& path, const QString& interface, const QString& name, const char* slot) {
        if (on)
            bus.connect(portal::kService, path, interface, name, this, slot);
        else
            bus.disconnect(portal::kService, path, interface, name, this, slot);
    };
    link(portal::kPath, kInterface, QStringLiteral("Activated"), SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    link(portal::kPath, kInterface, QStringLiteral("Deactivated"),
         SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    link(portal::kPath, kInterface, QStringLiteral("ShortcutsChanged"), SLOT(onShortcutsChanged(QDBusMessage)));
    link(m_session, kSessionInterface, QStringLiteral("Closed"), SLOT(onSessionClosed(QVariantMap)));
}

// A response of 0 with our shortcut in the list means bound. Otherwise a first listing goes on to
// BindShortcuts, and a listing made after binding ends in the fallback, so binding is tried only
// once.
void GlobalShortcutsHoldKey::listShortcuts(bool afterBinding)
{
    m_step = Step::listing;
    portal::request(this, kInterface, QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(m_session))}, {},
                    [this, afterBinding](const portal::Answer& answer) {
                        if (answer.response == 0 && takeShortcuts(answer.results.value(QStringLiteral("shortcuts"))))
                            return;
                        if (afterBinding)
                            return useFallback(QStringLiteral("the desktop did not bind Wendra's shortcut"));
                        bindShortcuts();
                    });
}

void GlobalShortcutsHoldKey::bindShortcuts()
{
    m_step = Step::binding;
    // May show the desktop's dialog for choosing the key: no time-out that a
    // user still choosing would run into.
    portal::request(
        this, kInterface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), shortcutList(), QString()}, {},
        [this](const portal::Answer& answer) {
            // Response 1 gets its own message about the dialog; any other non-zero response falls
            // back with the call error when there is one.
            if (answer.response == 1)
                return useFallback(QStringLiteral("the shortcut was not allowed in the desktop's dialog"));
            if (answer.response != 0)
                return useFallback(answer.callError.isEmpty() ? QStringLiteral("the desktop did not bind Wendra's shortcut")
                                                              : QStringLiteral("the desktop did not bind Wendra's shortcut: %1")
                                                                    .arg(answer.callError));
            // Some desktops answer without the list (KDE after its dialog).
            if (!takeShortcuts(answer.results.value(QStringLiteral("shortcuts"))))
                listShortcuts(true);
        },
        24 * 3600 * 1000);
}

// Only the entry with kShortcutId counts, and its trigger_description is kept trimmed, possibly
// empty. The log line and statusChanged come only on the switch into bound, so a later
// ShortcutsChanged updates the key without a status signal.
bool GlobalShortcutsHoldKey::takeShortcuts(const QVariant& shortcuts)
{
    for (const PortalShortcut& s : shortcutsFrom(shortcuts)) {
        if (s.id != kShortcutId)
            continue;
        m_trigger = s.properties.value(QStringLiteral("trigger_description")).toString().trimmed();
        const bool first = m_step != Step::bound;
        m_step = Step::bound;
        if (first) {
            console::line(QStringLiteral("[Wayland] Hold key: %1, from the desktop's global shortcuts")
                              .arg(m_trigger.isEmpty() ? QStringLiteral("not set yet") : m_trigger));
            emit statusChanged();
        }
        return true;
    }
    return false;
}

void GlobalShortcutsHoldKey::useFallback(const QString& why)
{
    // Any key still held is released through reset first, so no press stays open across the
    // switch.
    apply(m_debounce.reset());
    const bool wasBound = m_step == Step::bound;
    m_step = Step::fallback;
    m_fallbackReason = QStringLiteral("No hold key from the desktop: %1.").arg(why);
    console::line(QStringLiteral("[Wayland] %1 Instead: %2.").arg(m_fallbackReason, m_fallbackHowTo));
    // The fallback starts only if start() has already supplied a handler, and its own status is
    // then forwarded. Otherwise statusChanged is emitted, except when a fallback exists and the
    // step was bound.
    if (m_fallback && m_handler)
        m_fallback->start(m_handler);
    else if (!wasBound || !m_fallback)
        emit statusChanged();
}

void GlobalShortcutsHoldKey::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    // Signals for another session or another shortcut are ignored; the debounce decides whether
    // this press changes the held state.
    if (session.path() != m_session || id != kShortcutId)
        return;
    apply(m_debounce.activated(m_clock.elapsed()));
    scheduleExpiry();
}

void GlobalShortcutsHoldKey::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    if (session.path() != m_session || id != kShortcutId)
        return;
    apply(m_debounce.deactivated(m_clock.elapsed()));
    scheduleExpiry();
}

void GlobalShortcutsHoldKey::onShortcutsChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // Ignored unless bound and for our session; the second argument carries the new shortcut list.
    if (args.size() < 2 || args.at(0).value<QDBusObjectPath>().path() != m_session || m_step != Step::bound)
        return;
    const QString before = m_trigger;
    if (takeShortcuts(args.at(1)) && m_trigger != before)
        console::line(QStringLiteral("[Wayland] Hold key changed in the desktop's settings: ") +
                      (m_trigger.isEmpty() ? QStringLiteral("none") : m_trigger));
}

void GlobalShortcutsHoldKey::onSessionClosed(const QVariantMap&)
{
    // Listening stops before the session path is cleared, so the disconnect still matches the
    // Closed connection made on that path.
    listenToSession(false);
    m_session.clear();
    useFallback(QStringLiteral("the desktop closed Wendra's global shortcuts session"));
}

void GlobalShortcutsHoldKey::apply(HoldKeyDebounce::Change change)
{
    // Any other change value emits nothing.
    if (change == HoldKeyDebounce::Change::pressed)
        emit holdKeyChanged(true);
    else if (change == HoldKeyDebounce::Change::released)
        emit holdKeyChanged(false);
}

void GlobalShortcutsHoldKey::scheduleExpiry()
{
    // A negative next check means none is pending. Otherwise the delay is clamped to 0 to 60000
    // ms: a check due at 1250 with the clock at 1000 starts a 250 ms timer, and one already past
    // fires at once.
    const qint64 at = m_debounce.nextCheckMs();
    if (at < 0) {
        m_expiry.stop();
        return;
    }
    m_expiry.start(int(qBound(qint64(0), at - m_clock.elapsed(), qint64(60 * 1000))));
}
