#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace desktop {

// Types like a user: XTest key events on a connection of its own, so the
// input backend under test sees them as any other client's keys.
class KeyboardDriver {
public:
    KeyboardDriver();
    ~KeyboardDriver();
    bool isOpen() const { return m_conn != nullptr; }

    // Names: spc, esc, ctrl, shift, or a single letter.
    void press(const QString& name);
    void release(const QString& name);
    // Plays "a+ a- spc+ b+ spc- b- wait:600 ..." with `gapMs` between events,
    // keeping the Qt event loop of the test running meanwhile. Returns once
    // the server has processed every event.
    void play(const QString& script, int gapMs = 30);
    // One key event at `atMs` after the start of playTimed().
    struct TimedKey {
        int atMs;
        QString name;
        bool press;
    };
    // Plays the events at their times (in the given order, which must be by
    // time), from a thread of its own, as play() does.
    void playTimed(const QList<TimedKey>& events);

private:
    void send(const QString& name, bool press);
    void sync();
    xcb_connection_t* m_conn = nullptr;
    _XCBKeySymbols* m_symbols = nullptr;
};

// The focused application: a one-field window in its own process that
// writes its text to a file on every change.
class TargetWindow {
public:
    ~TargetWindow();
    // Starts it and waits until its field has the keyboard focus.
    bool start(const QString& initialText = {}, bool selectAll = false, const QStringList& moreArguments = {});
    QString text() const;
    void stop();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

// A desktop notification server on a session bus (the test build's
// wendra_test_notifications), and what it was asked to show: one JSON
// object per notification (app, summary, body).
class NotificationServer {
public:
    ~NotificationServer();
    // `busAddress` empty: the session bus of the test desktop. `markup`:
    // the server says it reads the body as markup.
    bool start(const QString& busAddress = {}, bool markup = false);
    QList<QJsonObject> shown();

private:
    void read();
    QProcess m_process;
    bool m_ready = false;
    QList<QJsonObject> m_shown;
};

// Path of the target executable built next to the tests.
QString targetExecutable();

}  // namespace desktop

namespace desktop {
// Collects what the process writes to standard output meanwhile, and returns
// the lines that start with `prefix` (QtTest writes there too).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    QStringList lines(const QString& prefix);

private:
    void restore();
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};
}  // namespace desktop
