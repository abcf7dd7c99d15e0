#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

// The desktop portals (xdg-desktop-portal) over Qt D-Bus. A portal method
// answers at once with the path of a Request object and later, through that
// object's Response signal, with the outcome. The path is predictable from
// the caller's unique bus name and the handle_token it chose, so the answer
// is listened for before the method is called and cannot be missed.
namespace portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A token for handle_token or session_handle_token, new at every call.
QString newToken();

// The path of the Request object the portal makes for `token` of a caller
// whose unique name is `uniqueName` (":1.42" → /…/request/1_42/TOKEN).
QString requestPath(const QString& uniqueName, const QString& token);

// The outcome of one request: the portal's response code (0 done, 1 the user
// said no, 2 anything else) and its results; `callError` is set (with
// response 2) when the method call itself failed.
struct Answer {
    uint response = 2;
    QVariantMap results;
    QString callError;
};

// Calls `method` of `interface` on the session bus with `leading` and then
// `options` (a handle_token is added), and gives the answer to `done` once,
// on the main thread. Nothing is called after `context` is gone.
void request(QObject* context, const QString& interface, const QString& method, const QVariantList& leading,
             QVariantMap options, std::function<void(const Answer&)> done, int timeoutMs = 10000);

// The version property of a portal interface (0 when the desktop has no such
// portal), with the error message in `problem` then. Blocks up to `timeoutMs`.
uint interfaceVersion(const QString& interface, QString* problem = nullptr, int timeoutMs = 3000);
// The same without blocking: `done(version, problem)` on the main thread,
// unless `context` is gone by then.
void interfaceVersion(QObject* context, const QString& interface, std::function<void(uint, const QString&)> done,
                      int timeoutMs = 25000);

// Listens for one Response signal (internal to request()).
class ResponseListener : public QObject {
    Q_OBJECT
public:
    ResponseListener(QObject* context, QString path, std::function<void(const Answer&)> done);
    void finish(const Answer& answer);

public slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    QString m_path;
    std::function<void(const Answer&)> m_done;
    bool m_finished = false;
};

}  // namespace portal
