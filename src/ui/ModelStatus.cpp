/*
 * Turns the speech model's state into words: a size name, a megabyte progress string, and the idle
 * status line.
 */
#include "ui/ModelStatus.h"

namespace modelstatus {

QString sizeName(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("Small") : QStringLiteral("Medium");
}

QString byteProgress(qint64 received, qint64 total)
{
    // Negative counts clamp to zero; 12,345,678 bytes gives "12.3 MB".
    auto mb = [](qint64 bytes) { return QString::number(double(qMax<qint64>(bytes, 0)) / 1e6, 'f', 1) + QStringLiteral(" MB"); };
    if (total <= 0)
        return mb(received);
    return QStringLiteral("%1 of %2").arg(mb(received), mb(total));
}

std::optional<QString> idleStatus(bool modelLoaded, std::optional<ModelSize> loading, qint64 received, qint64 total)
{
    if (modelLoaded)
        return std::nullopt;
    // While loading, any received bytes means a download in progress; zero bytes means loading
    // without a download.
    if (loading) {
        if (received > 0)
            return QStringLiteral("Downloading model: %1").arg(byteProgress(received, total));
        return QStringLiteral("Loading speech model\u2026");
    }
    return QStringLiteral("No speech model: see Settings \u2192 Models");
}

}  // namespace modelstatus
