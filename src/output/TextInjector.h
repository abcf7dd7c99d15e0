#pragma once

#include <QString>
#include <functional>

class ClipboardAccess;
class QClipboard;

// Puts text into the focused application as if the user pasted it: the text
// goes on the clipboard, the paste keystroke is sent, and once the target has
// fetched the text the clipboard gets back everything it held before, in
// every format (rich text, images, files...). Main thread only.
//
// Telling the target's fetch from others: clipboard managers read a new
// clipboard at once, so the keystroke waits until nobody has asked for our
// data for quietBeforePasteMs (at most maxWaitBeforePasteMs); only fetches
// after the keystroke count. The restore follows such a fetch after
// afterFetchMs (the target may ask for more than one format), or comes after
// the time-out if no fetch is seen. It only happens while the clipboard still
// holds our text, so a copy the user made in the meantime survives;
// back-to-back injections bring back what was there before the first.
//
// The clipboard and the keystroke are the desktop's business: the platform
// route installs them with setClipboard() (Qt's clipboard when none is set)
// and setPasteKeystroke() (Ctrl+V through the input backend on X11, a
// virtual keyboard or a portal on Wayland).
class TextInjector {
public:
    using Keystroke = std::function<void()>;
    static constexpr int quietBeforePasteMs = 30;
    static constexpr int maxWaitBeforePasteMs = 200;
    static constexpr int afterFetchMs = 100;
    static constexpr int restoreTimeoutMs = 3000;

    static void setPasteKeystroke(Keystroke keystroke);
    static bool hasPasteKeystroke();
    // The clipboard the plain call uses; nullptr: Qt's. Not owned.
    static void setClipboard(ClipboardAccess* clipboard);
    // Where this desktop lets no program type (`reason` says why, in the
    // user's words), the plain call puts the text on the clipboard, leaves
    // it there for the user's own Ctrl+V and says so. Empty: paste as usual.
    static void setPasteUnavailable(const QString& reason);

    // Returns at once; the keystroke and the restore follow on the main
    // thread. While one of Wendra's own windows has the keyboard the text is
    // only put on the clipboard (never pasted into Wendra itself); the
    // answer is false then (true: the paste goes ahead).
    static bool injectViaPasteboard(const QString& text);
    // Puts the text on the clipboard for the user's own Ctrl+V, without
    // pasting it, and says so on the console and on screen: "Not pasted:
    // <reason> The text is on the clipboard: paste it with Ctrl+V."
    static void leaveOnClipboard(const QString& text, const QString& reason);

    // Quitting (tray, Ctrl+Q, the bus's Quit): the injection under way gets
    // up to `boundMs` to finish (its keystroke sent, its text fetched, the
    // clipboard restored); then what the clipboard held before it is put
    // back at once. Texts still waiting for their turn are dropped. Main
    // thread; serves the event loop meanwhile.
    static void finishPendingRestores(int boundMs = 1000);

    // The same with an explicit clipboard, keystroke and restore time-out (tests).
    static void injectViaPasteboard(const QString& text, QClipboard* clipboard, const Keystroke& paste,
                                    int restoreAfterMs = restoreTimeoutMs);
    static void injectViaPasteboard(const QString& text, ClipboardAccess* clipboard, const Keystroke& paste,
                                    int restoreAfterMs = restoreTimeoutMs);
};
