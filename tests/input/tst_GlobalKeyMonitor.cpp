/*
 * Checks the global key monitor's push-to-talk spacebar, escape handling, copy chords and remote
 * actions by driving it through scripted key tokens and comparing one ordered log and the final
 * state against each expected row. The Harness owns a fake backend, a manual clock and a
 * notification center, and wires them into the monitor so that every verdict, state change,
 * notification and backend request lands in the fake backend's log. Each token is applied and its
 * posted events flushed before the next one, so the log order matches the script. Separate tests
 * cover start-up, a missing desktop backend, timers outliving the monitor, and observer timing.
 */
#include "core/NotificationCenter.h"
#include "input/FakeInputBackend.h"
#include "input/GlobalKeyMonitor.h"
#include "input/ManualScheduler.h"

#include <QtTest>

// Drives a key monitor with a fake backend and a manual clock from a small
// script, and records one log of everything observable, in order:
//   "<event>:pass|drop"   the verdict on a key event
//   "→<state>"            a change of currentState
//   "!start" "!stop" "!cancel" "!chord:<T>"   posted notifications
//   "tap" "esc-grab" "esc-free" "chord-grab" "chord-free"   backend requests
//   "dismiss"             the chord popup was asked to close
//
// Script tokens: key events are <mods><key><edge> where key is spc, esc,
// a..z (c t r d s v are the named keys, others are "other") or shift/ctrl
// (modifier keys); edge is + (down), - (up) or * (auto-repeat down); mods are
// ^ (Control) and ! (Shift). Prefix "syn:" marks our own synthetic event,
// "ext:" one the application already received. Other tokens: wait:<ms>,
// state:<raw>, popup:1|0, threshold:<seconds>, copy (the clipboard changes owner).
struct Harness {
    FakeInputBackend backend;
    ManualScheduler clock;
    NotificationCenter center;
    // Declared after backend, clock and center, so those are built before the monitor and
    // destroyed after it.
    GlobalKeyMonitor monitor{&backend, &clock, &center};
    bool popupVisible = false;
    quint64 copies = 0;  // clipboard owner changes ("copy")

    Harness()
    {
        // DirectConnection logs each notification at the moment it is posted, so it interleaves
        // with state changes and backend requests in true order. Using the monitor as context
        // drops the connection along with the monitor.
        QObject::connect(&center, &NotificationCenter::posted, &monitor, [this](const QString& name, const QVariantMap& info) {
            if (name == Notifications::startRecording)
                backend.log << QStringLiteral("!start");
            else if (name == Notifications::stopRecording)
                backend.log << QStringLiteral("!stop");
            else if (name == Notifications::cancelPipeline)
                backend.log << QStringLiteral("!cancel");
            else if (name == Notifications::chordTriggered)
                backend.log << QStringLiteral("!chord:")
                                   + ChordActions::rawValue(info.value(Notifications::actionKey).value<ChordAction>());
        }, Qt::DirectConnection);
        // Each state change is logged as an arrow plus the state's raw name, e.g. "→pending".
        QObject::connect(&monitor, &GlobalKeyMonitor::currentStateChanged, &monitor,
                         [this](AppState s) { backend.log << QStringLiteral("→") + AppStates::rawValue(s); });
        monitor.isChordPopupVisible = [this] { return popupVisible; };
        monitor.dismissChordPopup = [this] { backend.log << QStringLiteral("dismiss"); };
        // Anything start() asks of the backend is cleared from the log, so expected logs begin
        // with the script's first effect.
        monitor.start();
        backend.log.clear();
    }

    // Only the eight listed names map to their own keys. Every other name, including "shift" and
    // "ctrl", maps to InputKey::other; modifier keys are told apart by isModifierKey instead.
    static InputKey keyNamed(const QString& name)
    {
        static const QHash<QString, InputKey> names{
            {"spc", InputKey::space}, {"esc", InputKey::escape}, {"c", InputKey::c}, {"t", InputKey::t},
            {"r", InputKey::r},       {"d", InputKey::d},        {"s", InputKey::s}, {"v", InputKey::v}};
        return names.value(name, InputKey::other);
    }

    void run(const QString& script)
    {
        // SkipEmptyParts makes repeated spaces in a script harmless.
        for (const QString& token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            step(token);
            // Posted events are delivered before the next token, so anything the monitor queued
            // shows up in the log ahead of the next key's verdict.
            QCoreApplication::sendPostedEvents();
        }
    }

    void step(const QString& token)
    {
        if (token.startsWith("wait:")) {
            // Milliseconds become seconds for the clock, e.g. wait:499 advances it by 0.499.
            clock.advance(token.mid(5).toDouble() / 1000.0);
            return;
        }
        if (token.startsWith("state:")) {
            // The token must name a valid state, because the optional is dereferenced without a
            // check.
            monitor.setCurrentState(*AppStates::fromRawValue(token.mid(6)));
            return;
        }
        if (token.startsWith("popup:")) {
            popupVisible = token.endsWith('1');
            // The monitor is told to re-evaluate its escape grab, which is how "popup:1" produces
            // "esc-grab" and "popup:0" produces "esc-free".
            monitor.updateEscapeGrab();
            return;
        }
        if (token == "copy") {
            // The count is stamped into every later key event. "^c+ copy t+" therefore gives t+ a
            // higher clipboardChanges than ^c+, which lets the monitor see that the clipboard
            // changed in between.
            ++copies;
            return;
        }
        if (token.startsWith("threshold:")) {
            // Seconds, not milliseconds: threshold:1.2 turns a 1000 ms hold into a tap.
            monitor.setLongPressThreshold(token.mid(10).toDouble());
            return;
        }
        KeyEvent e;
        QString body = token;
        if (body.startsWith("syn:")) {
            e.isSynthetic = true;
            body = body.mid(4);
        } else if (body.startsWith("ext:")) {
            e.isIntercepted = false;
            body = body.mid(4);
        }
        // Modifier prefixes can stack in any order; "^!s+" sets both Control and Shift.
        while (body.startsWith('^') || body.startsWith('!')) {
            e.modifiers |= body.startsWith('^') ? Qt::ControlModifier : Qt::ShiftModifier;
            body = body.mid(1);
        }
        // The last character is the edge and the rest is the key name. "*" counts as down and also
        // sets isAutoRepeat, so "spc*" is a repeated key-down.
        const QChar edge = body.back();
        const QString name = body.chopped(1);
        e.isDown = edge != '-';
        e.isAutoRepeat = edge == '*';
        e.isModifierKey = name == "shift" || name == "ctrl";
        e.key = keyNamed(name);
        // Only one-letter keys carry text; "spc", "esc", "shift" and "ctrl" carry none.
        if (name.size() == 1)
            e.text = name;
        e.clipboardChanges = copies;
        // The raw token, prefixes included, is handed to the backend, so the verdict is logged as
        // e.g. "syn:spc+:pass".
        backend.feed(token, e);
    }
};

class TestGlobalKeyMonitor : public QObject {
    Q_OBJECT
private slots:
    void scriptedKeySequences_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<QString>("finalState");

        // Spacebar: tap, hold, threshold edges.
        QTest::newRow("tap under threshold types exactly one space on release")
            << "spc+ wait:200 spc-"
            << "→pending esc-grab spc+:drop →idle esc-free tap spc-:drop" << "idle";
        // The default threshold is 500 ms: 499 ms is still a tap, while the next row's 500 ms
        // (spread over two waits) starts recording.
        QTest::newRow("release one millisecond before threshold is still a tap")
            << "spc+ wait:499 spc-"
            << "→pending esc-grab spc+:drop →idle esc-free tap spc-:drop" << "idle";
        QTest::newRow("hold starts recording once despite auto-repeat and types nothing")
            << "spc+ spc* wait:500 spc* spc* wait:300 spc*"
            << "→pending esc-grab spc+:drop spc*:drop →recording !start spc*:drop spc*:drop spc*:drop"
            << "recording";
        // The second spc- passes because the first release already ended the spacebar press.
        QTest::newRow("release after recording posts stop once")
            << "spc+ wait:600 spc- spc-"
            << "→pending esc-grab spc+:drop →recording !start →transcribing !stop spc-:drop spc-:pass"
            << "transcribing";
        QTest::newRow("a changed threshold applies to the next press")
            << "threshold:1.2 spc+ wait:1000 spc-"
            << "→pending esc-grab spc+:drop →idle esc-free tap spc-:drop" << "idle";
        QTest::newRow("second press while recording is swallowed")
            << "spc+ wait:600 spc+" << "→pending esc-grab spc+:drop →recording !start spc+:drop" << "recording";

        // Spacebar while a transcript is processed, synthetic and foreign spaces.
        QTest::newRow("space while transcribing is typed and starts nothing")
            << "state:transcribing spc+ spc- wait:800"
            << "→transcribing esc-grab spc+:pass spc-:pass" << "transcribing";
        QTest::newRow("space while formatting and injecting is typed")
            << "state:formatting spc+ spc- state:injecting spc+ spc*"
            << "→formatting esc-grab spc+:pass spc-:pass →injecting spc+:pass spc*:pass" << "injecting";
        QTest::newRow("our own replayed space passes even while pending")
            << "spc+ syn:spc+ syn:spc-"
            << "→pending esc-grab spc+:drop syn:spc+:pass syn:spc-:pass" << "pending";
        // Events marked as already received never enter the pending state, even when held past the
        // threshold.
        QTest::newRow("space the application already received is not push-to-talk")
            << "ext:spc+ wait:700 ext:spc-" << "ext:spc+:pass ext:spc-:pass" << "idle";
        QTest::newRow("auto-repeat while idle passes")
            << "spc*" << "spc*:pass" << "idle";

        // Typing rollover.
        QTest::newRow("rollover types the space before the next key")
            << "a+ spc+ b+ a- spc- b-"
            << "a+:pass →pending esc-grab spc+:drop →idle esc-free tap b+:pass a-:pass spc-:pass b-:pass" << "idle";
        QTest::newRow("rollover leaves no timer behind")
            << "spc+ b+ wait:800"
            << "→pending esc-grab spc+:drop →idle esc-free tap b+:pass" << "idle";
        // The shift press leaves the space pending; the next non-modifier key, !w+, settles it as
        // a tap.
        QTest::newRow("a modifier pressed while pending does not settle the press")
            << "spc+ shift+ !w+"
            << "→pending esc-grab spc+:drop shift+:pass →idle esc-free tap !w+:pass" << "idle";
        QTest::newRow("release of the previous key while pending does not settle the press")
            << "spc+ a- wait:500"
            << "→pending esc-grab spc+:drop a-:pass →recording !start" << "recording";
        QTest::newRow("auto-repeat of a held key while pending does not settle the press")
            << "spc+ a*" << "→pending esc-grab spc+:drop a*:pass" << "pending";
        QTest::newRow("keys typed while recording go through")
            << "spc+ wait:600 a+ a-"
            << "→pending esc-grab spc+:drop →recording !start a+:pass a-:pass" << "recording";

        // Escape.
        QTest::newRow("escape while idle reaches the application")
            << "esc+ esc-" << "esc+:pass esc-:pass" << "idle";
        // After the cancel, the later spc- passes and no recording starts at 600 ms, because the
        // press ended with the cancel.
        QTest::newRow("escape while pending cancels and no recording starts")
            << "spc+ esc+ esc- spc- wait:600"
            << "→pending esc-grab spc+:drop →idle esc-free !cancel esc+:drop esc-:pass spc-:pass" << "idle";
        QTest::newRow("escape while recording cancels")
            << "spc+ wait:600 esc+"
            << "→pending esc-grab spc+:drop →recording !start →idle esc-free !cancel esc+:drop" << "idle";
        QTest::newRow("escape while transcribing cancels")
            << "state:transcribing esc+" << "→transcribing esc-grab →idle esc-free !cancel esc+:drop" << "idle";
        // Escape only dismisses the popup; the state stays pending and nothing else is posted.
        QTest::newRow("escape with chord popup visible closes it and leaves the pipeline")
            << "spc+ popup:1 esc+ wait:100"
            << "→pending esc-grab spc+:drop esc+:drop dismiss" << "pending";
        QTest::newRow("escape is held back while the popup is visible even when idle")
            << "popup:1 esc+ popup:0 esc+" << "esc-grab esc+:drop dismiss esc-free esc+:pass" << "idle";
        QTest::newRow("pipeline returning to idle frees escape")
            << "state:injecting state:idle" << "→injecting esc-grab →idle esc-free" << "idle";

        // Chords through the monitor.
        QTest::newRow("ctrl+c then t within the window posts transcribe and swallows t")
            << "^c+ copy wait:100 t+ t-"
            << "chord-grab ^c+:pass chord-free !chord:T t+:drop t-:pass" << "idle";
        // After 600 ms the window has closed ("chord-free" comes before t+), so t is typed.
        QTest::newRow("ctrl+c then t after the window is typed")
            << "^c+ copy wait:600 t+" << "chord-grab ^c+:pass chord-free t+:pass" << "idle";
        QTest::newRow("chord is not armed while recording")
            << "spc+ wait:600 ^c+ t+"
            << "→pending esc-grab spc+:drop →recording !start ^c+:pass t+:pass" << "recording";
        QTest::newRow("space pressed during the chord window closes it")
            << "^c+ spc+ wait:100 spc- t+"
            << "chord-grab ^c+:pass chord-free →pending esc-grab spc+:drop →idle esc-free tap spc-:drop t+:pass"
            << "idle";
        // Shift's press keeps the window open, so the shifted s still fires the chord.
        QTest::newRow("modifier keys pressed in the chord window do not close it")
            << "^c+ copy shift+ !s+" << "chord-grab ^c+:pass shift+:pass chord-free !chord:S !s+:drop" << "idle";
    }

    // Each row gets a fresh Harness, so state, timers and copy counts never carry over between
    // rows.
    void scriptedKeySequences()
    {
        QFETCH(QString, script);
        QFETCH(QString, expectedLog);
        QFETCH(QString, finalState);
        Harness h;
        h.run(script);
        QCOMPARE(h.backend.log.join(' '), expectedLog);
        QCOMPARE(AppStates::rawValue(h.monitor.currentState()), finalState);
    }

    // The backend holds back exactly the enabled bindings' second keys, as
    // remapped, while a chord window is open.
    void backendHoldsBackTheBoundSecondKeys()
    {
        Harness h;
        // Index 1 is remapped to X and index 4 is disabled. The expected list holds X where
        // transcribe's key would be and has no entry for summarize.
        QList<ChordShortcut> shortcuts = ChordShortcut::defaults();
        shortcuts[1].secondKey = QStringLiteral("X");  // transcribe
        shortcuts[4].isEnabled = false;                // summarize
        h.monitor.chordDetector().setShortcuts(shortcuts);
        h.run("^c+");
        QCOMPARE(h.backend.chordKeys, (QStringList{"C", "X", "R", "D"}));
        QCOMPARE(h.backend.log, (QStringList{"chord-grab", "^c+:pass"}));
    }

    // A second start() neither calls the backend again nor emits another isEnabledChanged.
    void enabledOnceBackendCanObserveAndStartIsIdempotent()
    {
        FakeInputBackend backend;
        ManualScheduler clock;
        NotificationCenter center;
        GlobalKeyMonitor monitor(&backend, &clock, &center);
        QSignalSpy enabled(&monitor, &GlobalKeyMonitor::isEnabledChanged);
        QVERIFY(!monitor.isEnabled());
        monitor.start();
        monitor.start();
        QVERIFY(monitor.isEnabled());
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(backend.startCalls, 1);
    }

    // A failed start leaves the monitor disabled but still calls the backend on the next attempt,
    // so startCalls reaches 2.
    void failedStartStaysDisabledAndCanBeRetried()
    {
        FakeInputBackend backend;
        backend.startSucceeds = false;
        ManualScheduler clock;
        NotificationCenter center;
        GlobalKeyMonitor monitor(&backend, &clock, &center);
        monitor.start();
        QVERIFY(!monitor.isEnabled());
        backend.startSucceeds = true;
        monitor.start();
        QVERIFY(monitor.isEnabled());
        QCOMPARE(backend.startCalls, 2);
    }

    // QTRY_COMPARE processes events while it waits, so a status signal emitted on a later turn is
    // still counted.
    void withoutADesktopBackendTheMonitorStaysDisabledAndSaysWhy()
    {
        NullInputBackend backend(QStringLiteral("no X display"));
        ManualScheduler clock;
        NotificationCenter center;
        GlobalKeyMonitor monitor(&backend, &clock, &center);
        QSignalSpy status(&backend, &InputBackend::statusChanged);
        monitor.start();
        QTRY_COMPARE(status.count(), 1);
        QVERIFY(!monitor.isEnabled());
        QVERIFY(!backend.canObserveAndInject());
        QCOMPARE(backend.problem(), QStringLiteral("no X display"));
    }

    void timerOfDestroyedMonitorDoesNothing()
    {
        FakeInputBackend backend;
        ManualScheduler clock;
        NotificationCenter center;
        QSignalSpy posts(&center, &NotificationCenter::posted);
        {
            GlobalKeyMonitor monitor(&backend, &clock, &center);
            monitor.start();
            // Only the key is set; every other event field keeps its default, which is enough to
            // enter pending.
            backend.feed("spc+", KeyEvent{InputKey::space});
            QCOMPARE(monitor.currentState(), AppState::pending);
        }
        // One second is past the threshold, so a timer left behind by the destroyed monitor would
        // post startRecording; the test expects no post at all.
        clock.advance(1.0);
        QCOMPARE(posts.count(), 0);
    }

    void notificationObserversSeeTheNewState()
    {
        // Observers are called on a later turn than the post and must find the
        // state the post announced.
        Harness h;
        AppState seenAtStart = AppState::idle, seenAtStop = AppState::idle;
        h.center.addObserver(Notifications::startRecording, &h.monitor, [&](const QVariantMap&) { seenAtStart = h.monitor.currentState(); });
        h.center.addObserver(Notifications::stopRecording, &h.monitor, [&](const QVariantMap&) { seenAtStop = h.monitor.currentState(); });
        // Exactly 500 ms reaches the threshold; processEvents then runs the observers, which are
        // called on a later turn.
        h.run("spc+ wait:500");
        QCoreApplication::processEvents();
        QCOMPARE(seenAtStart, AppState::recording);
        h.run("spc-");
        QCoreApplication::processEvents();
        QCOMPARE(seenAtStop, AppState::transcribing);
    }

    // Push-to-talk from outside the keyboard (the session-bus control path):
    // the same script and log as above, with ptt:press|release|toggle|cancel.
    void remoteActions_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<QString>("finalState");

        // The two waits add up to exactly the 500 ms threshold.
        QTest::newRow("press held past the threshold records, release stops")
            << "ptt:press wait:499 wait:1 ptt:release"
            << "→pending esc-grab →recording !start →transcribing !stop" << "transcribing";
        // A remote press released early logs no "tap", unlike the spacebar, and no timer fires in
        // the next 800 ms.
        QTest::newRow("press released early ends quietly without a space")
            << "ptt:press wait:200 ptt:release wait:800" << "→pending esc-grab →idle esc-free" << "idle";
        QTest::newRow("typing while pressed does not end the press")
            << "ptt:press a+ a- wait:500" << "→pending esc-grab a+:pass a-:pass →recording !start" << "recording";
        QTest::newRow("after a remote press the spacebar's typing rollover works again")
            << "ptt:press ptt:release spc+ b+"
            << "→pending esc-grab →idle esc-free →pending esc-grab spc+:drop →idle esc-free tap b+:pass" << "idle";
        // Toggle skips pending and goes straight to recording; the 5 s wait shows that no timer
        // ends it.
        QTest::newRow("toggle starts at once and a second toggle stops")
            << "ptt:toggle wait:5000 ptt:toggle" << "→recording esc-grab !start →transcribing !stop" << "transcribing";
        QTest::newRow("toggle while the spacebar is pending records once, at once")
            << "spc+ ptt:toggle wait:600 spc-"
            << "→pending esc-grab spc+:drop →recording !start →transcribing !stop spc-:drop" << "transcribing";
        QTest::newRow("nothing starts while a transcript is processed")
            << "state:transcribing ptt:press ptt:toggle ptt:release wait:600" << "→transcribing esc-grab"
            << "transcribing";
        QTest::newRow("press while recording changes nothing")
            << "ptt:toggle ptt:press" << "→recording esc-grab !start" << "recording";
        QTest::newRow("cancel is escape's: cancels a recording")
            << "ptt:toggle ptt:cancel" << "→recording esc-grab !start →idle esc-free !cancel" << "idle";
        // The first cancel has neither a popup nor a pipeline to act on and logs nothing; once the
        // popup shows, the second cancel only dismisses it.
        QTest::newRow("cancel is escape's: closes the chord popup first")
            << "ptt:cancel popup:1 ptt:cancel" << "esc-grab dismiss" << "idle";
    }

    void remoteActions()
    {
        QFETCH(QString, script);
        QFETCH(QString, expectedLog);
        QFETCH(QString, finalState);
        // Tokens outside this table go through Harness::step, so remote actions mix freely with
        // keys, waits, states and popup changes.
        static const QHash<QString, GlobalKeyMonitor::RemoteAction> actions{
            {"ptt:press", GlobalKeyMonitor::RemoteAction::press},
            {"ptt:release", GlobalKeyMonitor::RemoteAction::release},
            {"ptt:toggle", GlobalKeyMonitor::RemoteAction::toggle},
            {"ptt:cancel", GlobalKeyMonitor::RemoteAction::cancel}};
        Harness h;
        for (const QString& token : script.split(QLatin1Char(' '))) {
            if (actions.contains(token))
                h.monitor.handleRemoteAction(actions.value(token));
            else
                h.step(token);
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(h.backend.log.join(' '), expectedLog);
        QCOMPARE(AppStates::rawValue(h.monitor.currentState()), finalState);
    }
};

// Runs the tests under a QCoreApplication, which the harness's event flushing relies on.
QTEST_GUILESS_MAIN(TestGlobalKeyMonitor)
#include "tst_GlobalKeyMonitor.moc"
