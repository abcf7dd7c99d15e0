#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The keys the key monitor and the chord detector care about. Each backend
// maps its own key codes to these names (by keysym on X11); everything else
// is `other`.
enum class InputKey { space, escape, c, t, r, d, s, v, other };

// One key event as a backend observed it. Events reach the handler on the
// main thread, in the order the user typed them.
struct KeyEvent {
    InputKey key = InputKey::other;
    bool isDown = true;
    bool isAutoRepeat = false;
    // Shift, Control, Alt (Meta on X11 is Super) held when the key went down.
    Qt::KeyboardModifiers modifiers;
    // A modifier key itself (Shift, Control, ...). Such events only change
    // modifiers; the monitor passes them like any other key but never treats
    // them as a key press of their own.
    bool isModifierKey = false;
    // Posted by this backend (a replayed space or key), not typed by the user.
    bool isSynthetic = false;
    // The backend held the event back from the focused application: a `pass`
    // verdict gives it back, a `drop` keeps it. When false the application
    // has already received it and the verdict changes nothing.
    bool isIntercepted = true;
    // The character the key is labelled with (what it types without
    // modifiers, e.g. "t"); empty when it types none or the backend cannot tell.
    QString text;
    // Key-downs of C with Control only: the class names of the window that
    // has the keyboard focus (X11: both names of WM_CLASS); empty when unknown.
    QStringList focusWindowClasses;
    // How often the clipboard has changed owner (a new copy), as counted by
    // the backend when it observed this key. Only differences mean something.
    quint64 clipboardChanges = 0;
    // Key-downs of C with Control only: the program with the keyboard focus
    // owned the clipboard already, so its copy may change no owner.
    bool focusOwnsClipboard = false;
};

enum class KeyVerdict { pass, drop };

// What the key monitor needs from the desktop: observe every key, decide
// per event whether it reaches the focused application, and post a few
// synthetic keys. One implementation per desktop (X11 today; evdev + uinput
// later); tests use a fake.
//
// All calls are made on the main thread; the handler is called on the main
// thread. Implementations do their own I/O elsewhere and never block it.
class InputBackend : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<KeyVerdict(const KeyEvent&)>;

    explicit InputBackend(QObject* parent = nullptr) : QObject(parent) {}
    ~InputBackend() override = default;

    // Starts observing keys and grabbing the spacebar. Asynchronous: the
    // outcome is announced by statusChanged(). Calling it again while running
    // does nothing; after a failure it tries again.
    virtual void start(EventHandler handler) = 0;

    // True once the backend can both observe and inject keys (the display is
    // reachable, the needed extensions are present and the spacebar is ours).
    virtual bool canObserveAndInject() const = 0;
    // Why it cannot, in words the settings window can show; empty when fine.
    virtual QString problem() const = 0;

    // Types one space (press and release) into the focused application.
    virtual void tapSpace() = 0;
    // Sends the paste keystroke (Ctrl+V on Linux desktops).
    virtual void postPaste() = 0;

    // Escape is held back only while something is under way, so that it
    // reaches applications otherwise.
    virtual void setEscapeGrabbed(bool grabbed) = 0;
    // The chord keys are held back only while a chord may follow: those
    // typing the characters last given to setChordKeys() (default C T R D S).
    virtual void setChordKeysGrabbed(bool grabbed) = 0;
    // The characters of the enabled chords' second keys, as the user set them.
    virtual void setChordKeys(const QStringList& characters) { Q_UNUSED(characters); }
    // The chord popup's keys, C and R pressed alone, are held back only while
    // the popup shows a result (Copy, Replace). Backends that cannot hold
    // them back answer false to canHoldPopupKeys(); the popup then shows no
    // key hints.
    virtual void setPopupKeysGrabbed(bool grabbed) { Q_UNUSED(grabbed); }
    virtual bool canHoldPopupKeys() const { return false; }

    // Backends whose desktop reports a whole hold key (a global shortcut's
    // press and release) instead of key events: the key as the desktop names
    // it ("Ctrl+Alt+Space"), and how to dictate with it for the "Ready" line.
    // Empty when the backend has no such key (the route's own words apply).
    virtual QString desktopHoldKey() const { return {}; }
    virtual QString howToDictate() const { return {}; }

signals:
    // canObserveAndInject() or problem() changed.
    void statusChanged();
    // The desktop's hold key went down or came up (at most one of each in
    // turn). The application drives the key monitor's remote press and
    // release with it, as `wendra-cli ptt press/release` does.
    void holdKeyChanged(bool down);
};

// Used when no desktop backend fits the session: observes nothing and says why.
class NullInputBackend : public InputBackend {
    Q_OBJECT
public:
    explicit NullInputBackend(QString reason, QObject* parent = nullptr);

    void start(EventHandler handler) override;
    bool canObserveAndInject() const override { return false; }
    QString problem() const override { return m_reason; }
    void tapSpace() override {}
    void postPaste() override {}
    void setEscapeGrabbed(bool) override {}
    void setChordKeysGrabbed(bool) override {}

private:
    QString m_reason;
    bool m_reported = false;
};

QString inputKeyName(InputKey key);
