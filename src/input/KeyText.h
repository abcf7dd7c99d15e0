#pragma once

#include <QString>
#include <functional>

// The characters a key types with no modifier held, at the keyboard's
// current layout, by the key's native scan code (what Qt's key events carry).
// The desktop's keyboard map is the platform's business: the platform route
// installs a provider; without one (or when it cannot tell) the answer is empty.
namespace keytext {

using Provider = std::function<QString(quint32 nativeScanCode)>;

void setBaseTextProvider(Provider provider);
QString baseText(quint32 nativeScanCode);

}  // namespace keytext
