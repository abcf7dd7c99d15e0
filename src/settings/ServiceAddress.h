#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Where text and sign-in codes may be sent: what leaves this computer goes
// over https only; plain http is accepted for a service on this computer
// (localhost, 127.0.0.0/8, ::1). An address carrying a user name or password
// is refused: credentials belong in the service, not in a setting shown in
// clear. The formatting client, the sign-in flow and the settings field use
// this one rule, for the address itself and for every redirect.
namespace serviceaddress {

bool isLoopbackHost(const QString& host);
// Nothing when `url` may be used; otherwise why not, in a sentence for the user.
std::optional<QString> problem(const QUrl& url);
inline bool isAcceptable(const QUrl& url) { return !problem(url); }

}  // namespace serviceaddress
