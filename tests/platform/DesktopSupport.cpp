/*
 * Gives the desktop tests a simulated user and simulated peers. KeyboardDriver opens its own X
 * connection and injects key events through XTest, turning key names into keysyms and then
 * keycodes; play and playTimed send those events from a worker thread while the main thread keeps
 * the Qt event loop turning. NotificationServer and TargetWindow each launch a helper built next
 * to the tests and wait for it to print "ready", and NotificationServer then turns its later
 * output lines into JSON objects. StdoutCapture points the process's standard output at a
 * temporary file until lines() or its destructor switches it back.
 */
#include "platform/DesktopSupport.h"

#include <QJsonDocument>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
#include <X11/keysym.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace desktop {

KeyboardDriver::KeyboardDriver()
{
    // A null display name uses DISPLAY. A connection that reports an error must still be
    // disconnected, and m_conn is left null so that isOpen() returns false.
    m_conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_conn)) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return;
    }
    // This keysym table lets send() turn each keysym into a keycode.
    m_symbols = xcb_key_symbols_alloc(m_conn);
}

KeyboardDriver::~KeyboardDriver()
{
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    if (m_conn)
        xcb_disconnect(m_conn);
}

void KeyboardDriver::press(const QString& name)
{
    // sync() returns only after the server has handled the event, so the key is down once press()
    // returns.
    send(name, true);
    sync();
}

void KeyboardDriver::release(const QString& name)
{
    send(name, false);
    sync();
}

void KeyboardDriver::send(const QString& name, bool press)
{
    xcb_keysym_t sym = 0;
    // Letter keysyms are consecutive, so "c" gives XK_a + 2. Uppercase letters, digits and unknown
    // names leave sym at 0, which fails the assertion.
    if (name == QLatin1String("spc"))
        sym = XK_space;
    else if (name == QLatin1String("esc"))
        sym = XK_Escape;
    else if (name == QLatin1String("ctrl"))
        sym = XK_Control_L;
    else if (name == QLatin1String("shift"))
        sym = XK_Shift_L;
    else if (name.size() == 1 && name.at(0).isLower())
        sym = XK_a + (name.at(0).unicode() - 'a');
    Q_ASSERT_X(sym, "KeyboardDriver", qPrintable(name));
    // The result is a malloc'd, XCB_NO_SYMBOL-terminated list; only the first keycode is used, and
    // the list is released with free().
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym);
    Q_ASSERT(codes && codes[0] != XCB_NO_SYMBOL);
    xcb_test_fake_input(m_conn, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(codes);
}

void KeyboardDriver::sync()
{
    // The server handles requests in order, so a reply to this round trip means every earlier fake
    // input has been processed; the reply itself is discarded.
    free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
}

void KeyboardDriver::play(const QString& script, int gapMs)
{
    // The "user" types on a thread of its own, at its own pace, whatever the
    // test's main thread (where the key monitor runs) is busy with.
    const QStringList tokens = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Atomic because the worker writes it while the main thread polls it. The locals captured by
    // reference stay alive because the thread is joined before returning.
    std::atomic<bool> done{false};
    std::thread typist([&] {
        bool first = true;
        for (const QString& token : tokens) {
            // A "wait:N" token sleeps N ms without clearing `first`, so "a+ wait:600 a-" puts 600
            // + gapMs between the two events.
            if (token.startsWith(QLatin1String("wait:"))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(token.mid(5).toInt()));
                continue;
            }
            if (!first)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            first = false;
            // chopped(1) strips the suffix: "spc+" presses spc, and any other last character, such
            // as "-", releases the key.
            send(token.chopped(1), token.endsWith(QLatin1Char('+')));
            sync();
        }
        done = true;
    });
    // qWait processes events, so the key monitor on this thread handles the keys while they
    // arrive.
    while (!done)
        QTest::qWait(5);
    typist.join();
}

void KeyboardDriver::playTimed(const QList<TimedKey>& events)
{
    std::atomic<bool> done{false};
    std::thread typist([&] {
        const auto start = std::chrono::steady_clock::now();
        for (const TimedKey& key : events) {
            // Times are measured from a single start point, so delays do not add up. An event
            // listed out of order, with an earlier time, is sent immediately.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(key.atMs));
            send(key.name, key.press);
            // Flushing without a round trip sends each event at its moment; a single sync()
            // follows the last event.
            xcb_flush(m_conn);
        }
        sync();
        done = true;
    });
    while (!done)
        QTest::qWait(5);
    typist.join();
}

NotificationServer::~NotificationServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // The process gets 3 s to end on terminate before it is killed.
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

void NotificationServer::read()
{
    // Only complete lines are taken; a partial line stays buffered until the next call.
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line == "ready")
            m_ready = true;
        else if (!line.isEmpty())
            m_shown << QJsonDocument::fromJson(line).object();
    }
}

bool NotificationServer::start(const QString& busAddress, bool markup)
{
    // With an empty address the child inherits this process's environment.
    if (!busAddress.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(env);
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_notifications"),
                    markup ? QStringList{QStringLiteral("--markup")} : QStringList{});
    QDeadlineTimer deadline(10000);
    // The loop ends on "ready", after 10 s, or when the child exits; only "ready" gives true.
    while (!m_ready && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(20);
        read();
    }
    return m_ready;
}

QList<QJsonObject> NotificationServer::shown()
{
    // A zero timeout picks up output already waiting without blocking.
    m_process.waitForReadyRead(0);
    read();
    return m_shown;
}

QString targetExecutable()
{
    return QStringLiteral(WENDRA_BINARY_DIR "/tests/platform/wendra_test_target");
}

TargetWindow::~TargetWindow()
{
    stop();
}

bool TargetWindow::start(const QString& initialText, bool selectAll, const QStringList& moreArguments)
{
    // Starting again first stops any previous window.
    stop();
    m_process = std::make_unique<QProcess>();
    QStringList args{QStringLiteral("--out"), m_dir.filePath(QStringLiteral("text")), QStringLiteral("--text"),
                     initialText};
    if (selectAll)
        args << QStringLiteral("--select-all");
    args << moreArguments;
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(targetExecutable(), args);
    if (!m_process->waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(10000);
    QByteArray out;
    // Output is accumulated because "ready\n" can arrive split across reads; success also needs
    // the text file that the window writes at startup.
    while (!deadline.hasExpired()) {
        if (m_process->waitForReadyRead(100))
            out += m_process->readAllStandardOutput();
        if (out.contains("ready\n"))
            return QFile::exists(m_dir.filePath(QStringLiteral("text")));
        if (m_process->state() == QProcess::NotRunning)
            return false;
        // Keeps the test's own event loop turning while it waits.
        QCoreApplication::processEvents();
    }
    return false;
}

QString TargetWindow::text() const
{
    QFile f(m_dir.filePath(QStringLiteral("text")));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(f.readAll());
}

void TargetWindow::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // The process is terminated first and killed only if it has not finished after 3 s.
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

}  // namespace desktop

#include <unistd.h>

namespace desktop {

StdoutCapture::StdoutCapture()
{
    // Buffered output is flushed first so that it reaches the real stdout. The original descriptor
    // is saved with dup, and then dup2 points descriptor 1 at the temporary file.
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = dup(fileno(stdout));
    dup2(fileno(m_file), fileno(stdout));
}

StdoutCapture::~StdoutCapture()
{
    restore();
    if (m_file)
        std::fclose(m_file);
}

void StdoutCapture::restore()
{
    // A negative m_saved means stdout is already restored, so lines() followed by the destructor
    // restores it only once.
    if (m_saved < 0)
        return;
    // The flush puts the remaining captured output into the file before the switch back.
    std::fflush(stdout);
    dup2(m_saved, fileno(stdout));
    ::close(m_saved);
    m_saved = -1;
}

QStringList StdoutCapture::lines(const QString& prefix)
{
    restore();
    // Reading starts over from the beginning of everything that was captured.
    std::rewind(m_file);
    QByteArray all;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, m_file))
        all.append(buf, qsizetype(n));
    QStringList out;
    // An empty prefix keeps every piece, including the empty one after a final newline.
    for (const QString& line : QString::fromUtf8(all).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            out << line;
    return out;
}

}  // namespace desktop
