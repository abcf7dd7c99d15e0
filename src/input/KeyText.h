#pragma once

#include <QString>
#include <functional>

// The characters a key types with no modifier held, at the keyboard's
// current layout, by the key's native scan code (what Qt's key events carry).
// The desktop's keyboard map is the platform's business: the desktop
// platform brings one where it can tell (X11), and the application hands it
// to the key capture sheet; an empty provider, or an empty answer, means
// the desktop does not tell.
namespace keytext {

using Provider = std::function<QString(quint32 nativeScanCode)>;

}  // namespace keytext
