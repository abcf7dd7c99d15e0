#include "core/NotificationCenter.h"
#include "input/GlobalKeyMonitor.h"
#include "platform/DesktopSupport.h"
#include "platform/x11/X11InputBackend.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <X11/keysym.h>

#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

using desktop::KeyboardDriver;
using desktop::TargetWindow;

// A Tk window (wish) with one entry holding `text`, selected and focused;
// it writes the entry's text to a file on every change. Tk keeps the
// clipboard once it has it: a second Ctrl+C copies without a new owner.
class TkWindow {
public:
    ~TkWindow() { stop(); }
    bool start(const QString& text)
    {
        const QString script = m_dir.filePath(QStringLiteral("target.tcl"));
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QStringLiteral(
                    "set out {%1}\n"
                    "proc save {args} { global out v; set f [open $out.tmp w]; puts -nonewline $f $v; close $f; "
                    "file rename -force $out.tmp $out }\n"
                    "set v {%2}\n"
                    "entry .e -textvariable v -width 30\n"
                    "pack .e\n"
                    "wm geometry . +200+200\n"
                    "update\n"
                    "trace add variable v write save\n"
                    "save\n"
                    ".e selection range 0 end\n"
                    "focus -force .e\n"
                    "update\n"
                    "after 100 { set f [open $out.ready w]; puts $f [focus]; close $f }\n")
                    .arg(m_dir.filePath(QStringLiteral("text")), text)
                    .toUtf8());
        f.close();
        m_process = std::make_unique<QProcess>();
        m_process->start(QStringLiteral("wish"), {script});
        if (!m_process->waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(m_dir.filePath(QStringLiteral("text.ready"))) && !deadline.hasExpired())
            QTest::qWait(20);
        return QFile::exists(m_dir.filePath(QStringLiteral("text.ready")));
    }
    QString text() const
    {
        QFile f(m_dir.filePath(QStringLiteral("text")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
        m_process.reset();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

// The key monitor on a real X server: keys typed with XTest by another
// client, delivered (or not) to a real focused window in another process.
class TestX11KeyMonitor : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<X11InputBackend> m_backend;
    NotificationCenter m_center;
    std::unique_ptr<GlobalKeyMonitor> m_monitor;
    KeyboardDriver m_keys;
    TargetWindow m_target;
    QStringList m_posts;
    QVariantMap m_lastPayload;
    int m_spaceRepeats = 0;
    int m_verdictDelayMs = 0;  // a busy main thread: every verdict comes this late

    // Waits long enough for a stray late key to show up, after every request
    // the backend had in hand has been carried out.
    void settle(int ms = 300)
    {
        m_backend->waitUntilApplied();
        QTest::qWait(ms);
        m_backend->waitUntilApplied();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (scripts/with-desktop.sh)");
        QVERIFY(m_keys.isOpen());
        m_backend = std::make_unique<X11InputBackend>();
        m_monitor = std::make_unique<GlobalKeyMonitor>(m_backend.get(), nullptr, &m_center);
        connect(&m_center, &NotificationCenter::posted, this, [this](const QString& name, const QVariantMap& info) {
            m_posts << name;
            m_lastPayload = info;
        }, Qt::DirectConnection);
        // The monitor's own handler, counting the spacebar's auto-repeats on the way.
        m_backend->start([this](const KeyEvent& e) {
            if (e.key == InputKey::space && e.isAutoRepeat)
                ++m_spaceRepeats;
            if (m_verdictDelayMs)
                QThread::msleep(m_verdictDelayMs);
            return m_monitor->handleKeyEvent(e);
        });
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->canObserveAndInject(), 10000);
        QVERIFY(m_backend->problem().isEmpty());
    }

    void init()
    {
        m_posts.clear();
        m_spaceRepeats = 0;
        m_verdictDelayMs = 0;
        m_monitor->setCurrentState(AppState::idle);
    }

    void cleanup()
    {
        m_target.stop();
        m_monitor->setCurrentState(AppState::idle);
        m_backend->waitUntilApplied();
    }

    void tapTypesExactlyOneSpace()
    {
        QVERIFY(m_target.start());
        m_keys.play("spc+ spc-", 80);
        QTRY_COMPARE(m_target.text(), QStringLiteral(" "));
        settle();
        QCOMPARE(m_target.text(), QStringLiteral(" "));
        QCOMPARE(m_monitor->currentState(), AppState::idle);
        QVERIFY(m_posts.isEmpty());
    }

    void holdRecordsOnceDespiteAutoRepeatAndTypesNothing()
    {
        QVERIFY(m_target.start());
        m_keys.press("spc");
        QTRY_COMPARE_WITH_TIMEOUT(m_monitor->currentState(), AppState::recording, 3000);
        // Keep holding until the server has auto-repeated the key a while.
        QTRY_VERIFY_WITH_TIMEOUT(m_spaceRepeats >= 5, 5000);
        QCOMPARE(m_posts, QStringList{Notifications::startRecording});
        m_keys.release("spc");
        QTRY_COMPARE(m_monitor->currentState(), AppState::transcribing);
        QCOMPARE(m_posts, (QStringList{Notifications::startRecording, Notifications::stopRecording}));
        settle();
        QCOMPARE(m_target.text(), QString());
        QCOMPARE(m_posts.size(), 2);
    }

    void spaceWhileTranscribingIsTyped()
    {
        QVERIFY(m_target.start());
        m_monitor->setCurrentState(AppState::transcribing);
        m_keys.play("a+ a- spc+ spc- b+ b-");
        QTRY_COMPARE(m_target.text(), QStringLiteral("a b"));
        QCOMPARE(m_monitor->currentState(), AppState::transcribing);
        QVERIFY(m_posts.isEmpty());
    }

    void typingRolloverKeepsKeyOrder_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("verdictDelayMs");
        for (int delay : {0, 80}) {
            const QString busy = delay ? QStringLiteral(", busy main thread") : QString();
            QTest::newRow(qPrintable("next key down before the spacebar is up" + busy))
                << "a+ a- spc+ b+ spc- b-" << "a b" << delay;
            QTest::newRow(qPrintable("previous key released after the spacebar went down" + busy))
                << "a+ spc+ a- b+ spc- b-" << "a b" << delay;
            QTest::newRow(qPrintable("fast words" + busy))
                << "o+ spc+ o- w+ spc- w- o+ o- r+ spc+ r- d+ d- spc-" << "o wor d" << delay;
            QTest::newRow(qPrintable("next key right after a quick tap" + busy))
                << "a+ a- spc+ spc- b+ b- c+ c-" << "a bc" << delay;
        }
    }
    void typingRolloverKeepsKeyOrder()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        QFETCH(int, verdictDelayMs);
        m_verdictDelayMs = verdictDelayMs;
        QVERIFY(m_target.start());
        m_keys.play(script, 25);
        QTRY_COMPARE(m_target.text(), expected);
        settle();
        QCOMPARE(m_target.text(), expected);
        QCOMPARE(m_monitor->currentState(), AppState::idle);
        QVERIFY(m_posts.isEmpty());
    }

    // Words of one to four letters, each followed by a quick space tap, typed
    // the way people type: every key held 30-150 ms and the next one pressed
    // 30-150 ms after it (most gaps short), so keys often overlap (the next
    // letter goes down before the spacebar is up, or the spacebar before the
    // last letter is up). Every letter and space must arrive in order.
    // WENDRA_TYPING_SEED replays a failed run.
    void randomTypingKeepsEveryKeyInOrder_data()
    {
        QTest::addColumn<bool>("coresBusy");
        QTest::newRow("idle machine") << false;
        QTest::newRow("both cores busy") << true;
    }
    void randomTypingKeepsEveryKeyInOrder()
    {
        QFETCH(bool, coresBusy);
        const quint32 seed = qEnvironmentVariableIsSet("WENDRA_TYPING_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("WENDRA_TYPING_SEED"))
                                 : QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        // 30 ms plus a skewed share of 120 ms: mostly fast, sometimes slow
        // (54 ms on average, so 100 words take about 20 s).
        auto gap = [&rng] {
            const double u = rng.generateDouble();
            return 30 + int(120 * u * u * u * u);
        };
        constexpr int kWords = 100;
        QList<KeyboardDriver::TimedKey> events;
        QHash<QString, qsizetype> releaseOf;  // a key's last release in `events`
        QString expected;
        int t = 0;
        for (int w = 0; w < kWords; ++w) {
            const int letters = 1 + int(rng.bounded(4));
            QString keys;
            for (int i = 0; i < letters; ++i)
                keys += QChar(char('a' + rng.bounded(26)));
            keys += QLatin1Char(' ');
            for (QChar k : keys) {
                const QString name = k == QLatin1Char(' ') ? QStringLiteral("spc") : QString(k);
                // The same key again: a finger lifts it before pressing it
                // anew, and no finger does that faster than the fastest key
                // (30 ms), however short the first press then becomes.
                if (releaseOf.contains(name) && events[releaseOf[name]].atMs > t - 30)
                    events[releaseOf[name]].atMs = std::max(events[releaseOf[name]- 1].atMs + 1, t - 30);
                events.append({t, name, true});
                releaseOf[name] = events.size();
                events.append({t + gap(), name, false});
                t += gap();
            }
            expected += keys;
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.atMs < b.atMs; });

        std::atomic<bool> stop{false};
        std::vector<std::thread> burners;
        if (coresBusy) {
            const unsigned n = std::max(2u, std::thread::hardware_concurrency());
            for (unsigned i = 0; i < n; ++i)
                burners.emplace_back([&stop] {
                    volatile quint64 x = 0;
                    while (!stop.load(std::memory_order_relaxed))
                        x = x + 1;
                });
        }
        QVERIFY(m_target.start());
        m_keys.playTimed(events);
        m_backend->waitUntilApplied();
        for (QDeadlineTimer late(5000); m_target.text().size() < expected.size() && !late.hasExpired();)
            QTest::qWait(20);
        stop = true;
        for (std::thread& b : burners)
            b.join();
        settle();
        const QString typed = m_target.text();
        if (typed != expected) {
            int at = 0;
            while (at < typed.size() && at < expected.size() && typed.at(at) == expected.at(at))
                ++at;
            QFAIL(qPrintable(QStringLiteral("seed %1: first difference at %2: typed \"%3\", expected \"%4\"")
                                 .arg(seed)
                                 .arg(at)
                                 .arg(typed.mid(std::max(0, at - 20), 40), expected.mid(std::max(0, at - 20), 40))));
        }
        QCOMPARE(m_monitor->currentState(), AppState::idle);
        QVERIFY(m_posts.isEmpty());
    }

    void escapeReachesTheApplicationWhenIdle()
    {
        QVERIFY(m_target.start());
        m_keys.play("esc+ esc-");
        QTRY_COMPARE(m_target.text(), QStringLiteral("[esc]"));
        QVERIFY(m_posts.isEmpty());
    }

    void escapeWhilePendingCancelsAndReachesNobody()
    {
        QVERIFY(m_target.start());
        m_keys.play("spc+ esc+ esc- spc-", 60);
        QTRY_COMPARE(m_posts, QStringList{Notifications::cancelPipeline});
        // Past the threshold: no recording starts, nothing is typed.
        settle(700);
        QCOMPARE(m_posts, QStringList{Notifications::cancelPipeline});
        QCOMPARE(m_monitor->currentState(), AppState::idle);
        QCOMPARE(m_target.text(), QString());
        // Escape is free again for the application.
        m_keys.play("esc+ esc-");
        QTRY_COMPARE(m_target.text(), QStringLiteral("[esc]"));
    }

    void chordWithinTheWindowTriggersAndSwallowsTheKey()
    {
        QVERIFY(m_target.start(QStringLiteral("hello"), true));
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        m_keys.play("ctrl+ c+ c- ctrl-", 20);
        QTRY_COMPARE(m_monitor->chordDetector().chordState(), ChordState::waitingForKey);
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());  // the window copied
        m_backend->waitUntilApplied();  // the chord keys are held back now
        m_keys.play("t+ t-", 20);
        QTRY_COMPARE(m_posts, QStringList{Notifications::chordTriggered});
        QCOMPARE(m_lastPayload.value(Notifications::actionKey).value<ChordAction>(), ChordAction::transcribe);
        // The copy happened; T never reached the window (it would replace the selection).
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        settle();
        QCOMPARE(m_target.text(), QStringLiteral("hello"));
        // The chord keys are free again.
        m_keys.play("t+ t-", 20);
        QTRY_COMPARE(m_target.text(), QStringLiteral("t"));
    }

    // What may start a chord, seen on a real server: the focused window's
    // class (the test target stands in for a terminal), whether a copy
    // happened, and the second key as the user remapped it.
    void chordRulesOnTheDesktop_data()
    {
        QTest::addColumn<bool>("targetIsTerminal");
        QTest::addColumn<bool>("selected");  // the window has a selection to copy
        QTest::addColumn<QString>("transcribeKey");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("triggers");
        QTest::addColumn<QString>("typed");  // a typed key replaces the selection
        QTest::newRow("in a terminal plain ctrl+c starts no chord")
            << true << true << "T" << "ctrl+ c+ c- ctrl- t+ t-" << false << "t";
        QTest::newRow("in a terminal ctrl+shift+c does")
            << true << true << "T" << "ctrl+ shift+ c+ c- shift- ctrl- t+ t-" << true << "hello";
        QTest::newRow("nothing copied: the second key is typed")
            << false << false << "T" << "ctrl+ c+ c- ctrl- t+ t-" << false << "hellot";
        QTest::newRow("a remapped second key triggers and is kept back")
            << false << true << "X" << "ctrl+ c+ c- ctrl- x+ x-" << true << "hello";
        QTest::newRow("the key it replaced is typed")
            << false << true << "X" << "ctrl+ c+ c- ctrl- t+ t-" << false << "t";
    }
    void chordRulesOnTheDesktop()
    {
        QFETCH(bool, targetIsTerminal);
        QFETCH(bool, selected);
        QFETCH(QString, transcribeKey);
        QFETCH(QString, script);
        QFETCH(bool, triggers);
        QFETCH(QString, typed);
        ChordDetector& chords = m_monitor->chordDetector();
        const QStringList terminals = chords.terminalWindowClasses();
        QList<ChordShortcut> shortcuts = ChordShortcut::defaults();
        shortcuts[1].secondKey = transcribeKey;
        chords.setShortcuts(shortcuts);
        if (targetIsTerminal)
            chords.setTerminalWindowClasses({QStringLiteral("wendra_test_target")});
        auto restore = qScopeGuard([&] {
            chords.setShortcuts(ChordShortcut::defaults());
            chords.setTerminalWindowClasses(terminals);
        });
        QVERIFY(m_target.start(QStringLiteral("hello"), selected));
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        // Each key waits for the one before, as a user's would after a copy.
        for (const QString& key : script.split(' ')) {
            m_keys.play(key);
            m_backend->waitUntilApplied();
            QTest::qWait(30);
        }
        settle();
        QCOMPARE(m_target.text(), typed);
        QCOMPARE(m_posts, triggers ? QStringList{Notifications::chordTriggered} : QStringList{});
        if (triggers)
            QCOMPARE(m_lastPayload.value(Notifications::actionKey).value<ChordAction>(), ChordAction::transcribe);
    }

    // While the chord popup shows a result, its C and R (pressed alone) go to
    // the popup and never reach the window, whose selection stays; Escape
    // closes the popup; Ctrl+C is still a copy. Afterwards the keys are the
    // window's again.
    void chordPopupKeysGoToThePopupWhileItShowsAResult()
    {
        bool popupShowsResult = true;
        QList<InputKey> pressed;
        int dismissed = 0;
        m_monitor->isChordPopupVisible = [&] { return popupShowsResult; };
        m_monitor->chordPopupTakesKeys = [&] { return popupShowsResult; };
        m_monitor->chordPopupKeyPressed = [&](InputKey key) { pressed << key; };
        m_monitor->dismissChordPopup = [&] {
            ++dismissed;
            popupShowsResult = false;
            m_monitor->updateEscapeGrab();
        };
        auto restore = qScopeGuard([&] {
            m_monitor->isChordPopupVisible = [] { return false; };
            m_monitor->chordPopupTakesKeys = [] { return false; };
            m_monitor->chordPopupKeyPressed = [](InputKey) {};
            m_monitor->dismissChordPopup = [] {};
            m_monitor->updateEscapeGrab();
        });
        QVERIFY(m_target.start(QStringLiteral("hello"), true));
        m_monitor->updateEscapeGrab();
        m_backend->waitUntilApplied();
        m_keys.play("r+ r- c+ c-", 40);
        QTRY_COMPARE(pressed, (QList<InputKey>{InputKey::r, InputKey::c}));
        settle();
        QCOMPARE(m_target.text(), QStringLiteral("hello"));

        // A copy opens a chord window, whose grab of C and R (with every
        // modifier) ends after half a second; the popup's stays.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        m_keys.play("ctrl+ c+ c- ctrl-", 20);
        QTRY_COMPARE(m_monitor->chordDetector().chordState(), ChordState::waitingForKey);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));  // Ctrl+C reached the window
        QTRY_COMPARE(m_monitor->chordDetector().chordState(), ChordState::idle);
        m_backend->waitUntilApplied();
        m_keys.play("r+ r-", 40);
        QTRY_COMPARE(pressed.size(), 3);
        settle();
        QCOMPARE(m_target.text(), QStringLiteral("hello"));

        m_keys.play("esc+ esc-", 40);
        QTRY_COMPARE(dismissed, 1);
        settle();
        QCOMPARE(m_target.text(), QStringLiteral("hello"));  // Escape did not reach it either
        // The popup is gone: R types again (over the selection).
        m_keys.play("r+ r-", 40);
        QTRY_COMPARE(m_target.text(), QStringLiteral("r"));
        QCOMPARE(pressed.size(), 3);
        QVERIFY(m_posts.isEmpty());
    }

    // A second Ctrl+C in the same window still starts a chord, also in a
    // program that keeps the clipboard without taking it anew (Tk).
    void secondCopyInTheSameWindowStartsAChord_data()
    {
        QTest::addColumn<bool>("tk");
        QTest::newRow("Qt") << false;
        QTest::newRow("Tk") << true;
    }
    void secondCopyInTheSameWindowStartsAChord()
    {
        QFETCH(bool, tk);
        TkWindow tkWindow;
        if (tk)
            QVERIFY2(tkWindow.start(QStringLiteral("hello")), "wish (the tk package) did not start");
        else
            QVERIFY(m_target.start(QStringLiteral("hello"), true));
        auto text = [&] { return tk ? tkWindow.text() : m_target.text(); };
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        for (int copy = 1; copy <= 2; ++copy) {
            for (const QString& key : QStringLiteral("ctrl+ c+ c- ctrl-").split(' ')) {
                m_keys.play(key);
                m_backend->waitUntilApplied();
            }
            QTest::qWait(100);  // the window copies
            m_keys.play("t+ t-", 20);
            QTRY_COMPARE(m_posts.size(), copy);
            QCOMPARE(m_lastPayload.value(Notifications::actionKey).value<ChordAction>(), ChordAction::transcribe);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
            settle(700);  // past the chord window
            QCOMPARE(text(), QStringLiteral("hello"));  // T never replaced the selection
        }
    }

    void chordKeyAfterTheWindowIsTyped()
    {
        QVERIFY(m_target.start(QStringLiteral("hello"), true));
        m_keys.play("ctrl+ c+ c- ctrl-", 20);
        QTRY_COMPARE(m_monitor->chordDetector().chordState(), ChordState::waitingForKey);
        QTest::qWait(600);
        QCOMPARE(m_monitor->chordDetector().chordState(), ChordState::idle);
        m_keys.play("t+ t-", 20);
        QTRY_COMPARE(m_target.text(), QStringLiteral("t"));
        QVERIFY(m_posts.isEmpty());
    }

    void secondInstanceCannotTakeTheSpacebarAndSaysSoOnce()
    {
        desktop::StdoutCapture out;
        X11InputBackend second;
        second.start([](const KeyEvent&) { return KeyVerdict::pass; });
        QSignalSpy status(&second, &InputBackend::statusChanged);
        QTRY_VERIFY(status.count() > 0 || !second.problem().isEmpty());
        QVERIFY(!second.canObserveAndInject());
        QVERIFY2(second.problem().contains(QStringLiteral("spacebar")), qPrintable(second.problem()));
        // Retrying (the application does every 2 s) does not repeat the line.
        second.start([](const KeyEvent&) { return KeyVerdict::pass; });
        second.waitUntilApplied();
        QCOMPARE(out.lines(QStringLiteral("[X11InputBackend]")),
                 QStringList{QStringLiteral("[X11InputBackend] Cannot watch the keyboard: another program holds the "
                                            "spacebar (is Wendra already running?)")});
        // The first instance still works.
        QVERIFY(m_target.start());
        m_keys.play("spc+ spc-", 60);
        QTRY_COMPARE(m_target.text(), QStringLiteral(" "));
    }

    void escapeHeldByAnotherProgramIsReportedOnce()
    {
        // Another client grabs plain Escape on the root window.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(other);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_Escape);
        QVERIFY(!xcb_request_check(other, xcb_grab_key_checked(other, 1, root, 0, codes[0], XCB_GRAB_MODE_ASYNC,
                                                               XCB_GRAB_MODE_ASYNC)));
        desktop::StdoutCapture out;
        m_monitor->setCurrentState(AppState::transcribing);
        m_backend->waitUntilApplied();
        m_monitor->setCurrentState(AppState::idle);
        m_monitor->setCurrentState(AppState::formatting);
        m_backend->waitUntilApplied();
        const QStringList lines = out.lines(QStringLiteral("[X11InputBackend]"));
        free(codes);
        xcb_key_symbols_free(syms);
        xcb_disconnect(other);
        QCOMPARE(lines, QStringList{QStringLiteral(
                            "[X11InputBackend] Could not hold back Escape: another program has grabbed it")});
        QVERIFY(m_backend->canObserveAndInject());
    }
};

QTEST_MAIN(TestX11KeyMonitor)
#include "tst_X11KeyMonitor.moc"
