#pragma once

#include "output/ClipboardAccess.h"

#include <memory>

class QWindow;

// Qt's clipboard on X11, with one repair: the X server refuses a new
// clipboard owner whose timestamp is older than the current owner's, and Qt
// stamps its claim with the time of the last X event it received. Wendra
// rarely gets events of its own (the keys it watches arrive elsewhere), so
// after another program copied, Qt's time can lie behind and the claim
// fails: the paste would then insert what the user had copied. When a
// claim did not take, this asks the server for its current time (a
// property change on a window of ours, whose notification carries it to
// Qt) and claims once more. Reading has the same fault (the owner refuses a
// request stamped before its copy, and the text "previously on the
// clipboard" comes back empty), and the same repair. Main thread only.
class X11Clipboard : public ClipboardAccess {
public:
    X11Clipboard();
    ~X11Clipboard() override;

    ClipboardContents contents() override;
    quint64 offer(const ClipboardContents& contents, std::function<void()> onFetch) override;
    bool holds(quint64 offer) const override;
    void clear() override;

    // Brings Qt's idea of the X server's time up to now; false when the
    // server's answer did not arrive within `boundMs`.
    bool refreshServerTime(int boundMs = 500);

private:
    bool clipboardHasOwner() const;

    ClipboardAccess* m_qt;
    std::unique_ptr<QWindow> m_clock;
};
