#pragma once

#include "output/ClipboardAccess.h"
#include "output/FocusedWindow.h"
#include "output/PasteKeystroke.h"
#include "platform/DesktopPlatform.h"
#include "platform/FloatingSurface.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <memory>

// A desktop for tests, beside the X11 and Wayland routes: nothing reaches a
// screen or another program, and everything that would is written down. Its
// platform() is a DesktopPlatform like makeDesktopPlatform's, for one route's
// set-up text, with parts that record into this object:
//
// - the clipboard keeps its contents in memory; other programs are played
//   by fetch() (a read, as a target or a clipboard manager does) and copy();
// - the paste keystroke plays the focused application: it fetches the
//   clipboard and adds what it got to pasted();
// - the floating surface keeps the frames the overlay presents;
// - the focused window is whatever the test sets;
// - the route's custom shortcuts (GNOME) are counted, not written.
//
// The desktop outlives the platforms it made. Main thread only.
class TestDesktop {
public:
    explicit TestDesktop(DesktopRoute route = DesktopRoute::x11);
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // Where this desktop lets no program type, in the user's words (as a
    // Wayland desktop without a virtual keyboard); set before platform().
    QString pasteProblem;
    // The hold key the desktop gives through its global shortcuts, as the
    // input backend reports it (the onboarding reads it); empty: none.
    QString holdKey;

    DesktopPlatform platform();

    // --- The clipboard, as other programs see it.
    // The text on the clipboard now, without counting as a read.
    QString clipboardText() const;
    // Another program reads the clipboard: its text; our offer's owner hears
    // of it after the read was served (on the event loop).
    QString fetch();
    // Another program copies `text`: the clipboard is no longer ours.
    void copy(const QString& text);

    // --- What happened.
    // The texts the focused application got at each paste keystroke.
    const QStringList& pasted() const { return m_pasted; }
    // The overlay's frames as presented; the surface shows the last one
    // while shown() is true.
    const QList<QImage>& frames() const { return m_frames; }
    bool shown() const { return m_shown; }
    int lastBottomMargin() const { return m_bottomMargin; }
    int hides() const { return m_hides; }
    // How often the custom shortcuts were added; the answer they give.
    int shortcutWrites() const { return m_shortcutWrites; }
    QString shortcutError;

    // The window with the keyboard, as the focused window reports it.
    std::optional<quint64> focusedWindow = quint64(1);

private:
    class Clipboard;
    class Keystroke;
    class Surface;
    class Focus;
    class Input;

    DesktopRoute m_route;
    ClipboardContents m_contents;
    quint64 m_offers = 0;
    quint64 m_held = 0;  // the offer the clipboard hands out; 0: another program's
    std::function<void()> m_onFetch;
    QStringList m_pasted;
    QList<QImage> m_frames;
    bool m_shown = false;
    int m_bottomMargin = -1;
    int m_hides = 0;
    int m_shortcutWrites = 0;
    // Deliveries queued on the event loop end with the desktop.
    std::unique_ptr<QObject> m_context;
};
