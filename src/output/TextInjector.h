#pragma once

#include <QString>
#include <functional>

class QClipboard;

// Puts text into the focused application as if the user pasted it: the text
// goes on the clipboard as plain text, the paste keystroke is sent, and
// 150 ms later the plain text that was on the clipboard before is put back —
// but only if the clipboard still holds what we put there, so a copy the
// user made in the meantime survives. Other kinds of clipboard contents
// (images, rich text) are not kept. Main thread only.
//
// The keystroke is the desktop's business: the platform layer installs it
// with setPasteKeystroke() (Ctrl+V through the input backend on X11).
class TextInjector {
public:
    using Keystroke = std::function<void()>;
    static constexpr int restoreDelayMs = 150;

    static void setPasteKeystroke(Keystroke keystroke);
    static bool hasPasteKeystroke();

    // Returns at once; the clipboard is restored later on the main thread.
    static void injectViaPasteboard(const QString& text);

    // The same with an explicit clipboard, keystroke and delay (tests).
    static void injectViaPasteboard(const QString& text, QClipboard* clipboard, const Keystroke& paste,
                                    int restoreAfterMs = restoreDelayMs);
};
