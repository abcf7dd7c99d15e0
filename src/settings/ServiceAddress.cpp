/*
 * Applies the address rule in a fixed order and returns the first failing check's sentence for the
 * user.
 */
#include "settings/ServiceAddress.h"

#include <QHostAddress>

namespace serviceaddress {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> problem(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("It must be a web address starting with https://.");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("It must not contain a user name or password.");
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return QStringLiteral("It must start with https:// (plain http:// only for a service on this computer).");
    return std::nullopt;
}

}  // namespace serviceaddress
