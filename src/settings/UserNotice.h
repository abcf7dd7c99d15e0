#pragma once

#include <QString>
#include <functional>

// What the user must know and would otherwise only find in the console (a
// text left on the clipboard instead of pasted, a formatting that failed, a
// dictation that ended without text) is also told on screen, in the same
// words. The application installs the presenter (a desktop notification,
// else the tray icon's message); without one, only the console hears it.
namespace usernotice {
// The console line "[Wendra] <text>", and `text` on screen.
void say(const QString& text);
// `text` on screen only (the console line was written already). Any
// thread: the presenter is always called on the main thread.
void show(const QString& text);

using Presenter = std::function<void(const QString& text)>;
// Replaces the presenter; an empty function leaves the console alone.
void setPresenter(Presenter presenter);
}  // namespace usernotice
