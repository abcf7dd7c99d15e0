#include "input/InputBackend.h"

#include <QMetaObject>
#include <cstdio>

NullInputBackend::NullInputBackend(QString reason, QObject* parent) : InputBackend(parent), m_reason(std::move(reason)) {}

void NullInputBackend::start(EventHandler)
{
    if (!m_reported) {
        m_reported = true;
        std::printf("[InputBackend] No keyboard backend: %s\n", qPrintable(m_reason));
        std::fflush(stdout);
    }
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
    return {};
}
