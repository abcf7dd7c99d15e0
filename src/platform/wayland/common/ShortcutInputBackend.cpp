/*
 * Reports whether the desktop-shortcut route is usable. start() observes no keys: it refreshes the
 * problem, logs it once, and announces a status change.
 */
#include "platform/wayland/common/ShortcutInputBackend.h"

#include "settings/ConsoleLine.h"

#include <QMetaObject>

ShortcutInputBackend::ShortcutInputBackend(QString problem, std::function<QString()> check, QObject* parent)
    : InputBackend(parent), m_problem(std::move(problem)), m_check(std::move(check))
{
}

void ShortcutInputBackend::start(EventHandler)
{
    if (m_check) {
        const QString missing = m_check();
        // A changed problem is logged again; an unchanged one is logged only once.
        if (missing != m_problem)
            m_reported = false;
        m_problem = missing;
    }
    if (!m_reported && !m_problem.isEmpty()) {
        m_reported = true;
        console::line(QStringLiteral("[InputBackend] ") + m_problem);
    }
    // Queued, so listeners see the change after start() returns.
    QMetaObject::invokeMethod(this, &InputBackend::statusChanged, Qt::QueuedConnection);
}
