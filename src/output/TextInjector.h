#pragma once

#include <QString>
#include <functional>
#include <memory>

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
// The clipboard and the keystroke are the desktop's business: the
// application builds one injector from its desktop platform (the route's
// clipboard, Qt's when it has none; Ctrl+V through the input backend on X11,
// a virtual keyboard or a portal on Wayland) and hands it to what pastes.
// One injection runs at a time per injector; the queue and the pending
// restore outlive the injector itself, so its last restore still happens.
class TextInjector {
public:
    using Keystroke = std::function<void()>;
    static constexpr int quietBeforePasteMs = 30;
    static constexpr int maxWaitBeforePasteMs = 200;
    static constexpr int afterFetchMs = 100;
    static constexpr int restoreTimeoutMs = 3000;

    // `clipboard` nullptr: Qt's. Not owned; it outlives the injector's last
    // restore. Where this desktop lets no program type, `pasteProblem` says
    // why in the user's words: the plain call then puts the text on the
    // clipboard, leaves it there for the user's own Ctrl+V and says so.
    // Empty: paste as usual.
    TextInjector(ClipboardAccess* clipboard, Keystroke paste, QString pasteProblem = {});
    ~TextInjector();
    TextInjector(const TextInjector&) = delete;
    TextInjector& operator=(const TextInjector&) = delete;

    bool hasPasteKeystroke() const { return bool(m_paste); }

    // Returns at once; the keystroke and the restore follow on the main
    // thread. While one of Wendra's own windows has the keyboard the text is
    // only put on the clipboard (never pasted into Wendra itself); the
    // answer is false then (true: the paste goes ahead).
    bool injectViaPasteboard(const QString& text);
    // Puts the text on the clipboard for the user's own Ctrl+V, without
    // pasting it, and says so on the console and on screen: "Not pasted:
    // <reason> The text is on the clipboard: paste it with Ctrl+V."
    void leaveOnClipboard(const QString& text, const QString& reason);

    // Quitting (tray, Ctrl+Q, the bus's Quit): the injection under way gets
    // up to `boundMs` to finish (its keystroke sent, its text fetched, the
    // clipboard restored); then what the clipboard held before it is put
    // back at once. Texts still waiting for their turn are dropped. Main
    // thread; serves the event loop meanwhile.
    void finishPendingRestores(int boundMs = 1000);

    // The same with an explicit clipboard, keystroke and restore time-out,
    // past the checks of the plain call (tests that paste into a window of
    // their own). Queued behind this injector's other injections.
    void injectViaPasteboard(const QString& text, QClipboard* clipboard, const Keystroke& paste,
                             int restoreAfterMs = restoreTimeoutMs);
    void injectViaPasteboard(const QString& text, ClipboardAccess* clipboard, const Keystroke& paste,
                             int restoreAfterMs = restoreTimeoutMs);

    // The injections under way and waiting (shared with the injection that
    // runs, so it may finish after the injector is gone).
    struct Queue;

private:
    ClipboardAccess* clipboard() const;

    ClipboardAccess* m_clipboard;
    Keystroke m_paste;
    QString m_pasteProblem;
    std::shared_ptr<Queue> m_queue;
};
