#pragma once

#include <QDBusConnection>
#include <QString>

// Calls one method of the running Wendra's control interface (ControlBus.h).
// Never starts Wendra: a call with nobody holding the name fails at once.
namespace controlclient {

struct Reply {
    enum class Status { ok, notRunning, failed };
    Status status = Status::failed;
    QString value;    // the method's answer (the pipeline state for ptt calls)
    QString problem;  // why it failed, in the user's words
};

Reply call(QDBusConnection bus, const QString& method, int timeoutMs = 3000);

}  // namespace controlclient
