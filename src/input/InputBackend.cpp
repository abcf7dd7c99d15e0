/*
 * Implements the fallback backend, which observes nothing, and the lowercase names of the InputKey
 * values. The fallback logs its reason to the console once and queues a status notice on every
 * start.
 */
#include "input/InputBackend.h"

#include "settings/ConsoleLine.h"

#include <QMetaObject>

NullInputBackend::NullInputBackend(QString reason, QObject* parent) : InputBackend(parent), m_reason(std::move(reason)) {}

void NullInputBackend::start(EventHandler)
{
    if (!m_reported) {
        m_reported = true;
        console::line(QStringLiteral("[InputBackend] No keyboard backend: ") + m_reason);
    }
    // Queued rather than emitted at once, so listeners hear the signal only after start() returns,
    // as the asynchronous start contract expects.
    QMetaObject::invokeMethod(this, &InputBackend::statusChanged, Qt::QueuedConnection);
}

QString inputKeyName(InputKey key)
{
    switch (key) {
    case InputKey::space: return QStringLiteral("space");
    case InputKey::escape: return QStringLiteral("escape");
    case InputKey::c: return QStringLiteral("c");
    case InputKey::t: return QStringLiteral("t");
    case InputKey::r: return QStringLiteral("r");
    case InputKey::d: return QStringLiteral("d");
    case InputKey::s: return QStringLiteral("s");
    case InputKey::v: return QStringLiteral("v");
    case InputKey::other: return QStringLiteral("other");
    }
    // Reached only for a value outside the named enumerators; the answer is then an empty string.
    return {};
}
