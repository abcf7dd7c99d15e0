/*
 * Keeps one process-wide key-text provider; baseText answers empty when none is set or the scan
 * code is zero.
 */
#include "input/KeyText.h"

namespace keytext {
namespace {
Provider& provider()
{
    static Provider p;
    return p;
}
}  // namespace

void setBaseTextProvider(Provider p)
{
    provider() = std::move(p);
}

QString baseText(quint32 nativeScanCode)
{
    return provider() && nativeScanCode != 0 ? provider()(nativeScanCode) : QString();
}

}  // namespace keytext
