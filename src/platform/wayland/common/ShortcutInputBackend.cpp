#include "platform/wayland/common/ShortcutInputBackend.h"

#include "settings/ConsoleLine.h"

#include <QMetaObject>

ShortcutInputBackend::ShortcutInputBackend(QString problem, QObject* parent)
    : InputBackend(parent), m_problem(std::move(problem))
{
}

void ShortcutInputBackend::start(EventHandler)
{
    if (!m_reported && !m_problem.isEmpty()) {
        m_reported = true;
        console::line(QStringLiteral("[InputBackend] ") + m_problem);
    }
    QMetaObject::invokeMethod(this, &InputBackend::statusChanged, Qt::QueuedConnection);
}
