/*
 * Script-driven tests of ChordDetector on a manual clock and a NotificationCenter. run() turns
 * each token into a KeyEvent, or into a clock advance or a clipboard change count, and calls
 * handleKeyDown with an idle or recording state. Verdicts, chordTriggered posts and window
 * open/close signals go into one log string that is compared with the expected text. One table
 * covers timing, modifiers, terminals and clipboard ownership with default settings. A second
 * table applies Shortcuts-tab settings before running. Two further tests check that ending a chord
 * early also cancels its pending timer.
 */
#include "core/NotificationCenter.h"
#include "input/ChordDetector.h"
#include "input/ManualScheduler.h"

#include <QtTest>

// Script tokens: <mods><key> is a key-down (mods ^ Control, ! Shift, @ Alt,
// # Super; key any letter), optionally prefixed "rec:" (while recording),
// "term:" (the focus is an xterm) or "own:" (the focus is a "MyTerm" window);
// "copy" is the clipboard changing owner; "wait:<ms>". Each key-down logs
// "<token>:drop|pass"; posts log "!<raw>"; the window logs "open"/"closed".
class TestChordDetector : public QObject {
    Q_OBJECT
private:
    // Posts, window changes and verdicts share one list, so the expected string fixes their
    // relative order, as in "closed !T t:drop".
    static QString run(ChordDetector& detector, ManualScheduler& clock, NotificationCenter& center,
                       const QString& script)
    {
        QStringList log;
        // The connections use this local object as their context, so they are removed when run()
        // returns, and the lambdas that capture locals by reference can never fire afterwards.
        QObject guard;
        connect(&center, &NotificationCenter::posted, &guard, [&](const QString& name, const QVariantMap& info) {
            QCOMPARE(name, Notifications::chordTriggered);
            // The payload carries the action itself, not its raw string.
            const QVariant action = info.value(Notifications::actionKey);
            // The exact-type check requires the payload to hold a ChordAction itself, not a value
            // that only converts to one.
            QVERIFY(action.canConvert<ChordAction>() && action.metaType() == QMetaType::fromType<ChordAction>());
            log << QStringLiteral("!") + ChordActions::rawValue(action.value<ChordAction>());
        }, Qt::DirectConnection);
        connect(&detector, &ChordDetector::chordWindowChanged, &guard,
                [&](bool open) { log << (open ? QStringLiteral("open") : QStringLiteral("closed")); });

        static const QHash<QChar, InputKey> keys{{'c', InputKey::c}, {'t', InputKey::t}, {'r', InputKey::r},
                                                 {'d', InputKey::d}, {'s', InputKey::s}, {'v', InputKey::v}};
        // Running total of "copy" tokens, stamped on every later key event. For "^c copy t", ^c
        // carries 0 and t carries 1; for "copy ^c t", both carry 1.
        quint64 copies = 0;
        for (const QString& token : script.split(' ')) {
            if (token.startsWith("wait:")) {
                clock.advance(token.mid(5).toDouble() / 1000.0);
                continue;
            }
            if (token == "copy") {
                ++copies;
                continue;
            }
            KeyEvent e;
            QString body = token;
            // The prefixes are exclusive: one token carries at most one of them, and only "rec:"
            // changes the state passed in.
            AppState state = AppState::idle;
            if (body.startsWith("rec:")) {
                state = AppState::recording;
                body = body.mid(4);
            } else if (body.startsWith("term:")) {
                e.focusWindowClasses = {"xterm", "XTerm"};
                body = body.mid(5);
            } else if (body.startsWith("own:")) {
                e.focusWindowClasses = {"myterm", "MyTerm"};
                body = body.mid(4);
            } else if (body.startsWith("owner:")) {
                e.focusOwnsClipboard = true;  // the focused program owns the clipboard already
                body = body.mid(6);
            }
            static const QHash<QChar, Qt::KeyboardModifier> mods{{'^', Qt::ControlModifier},
                                                                  {'!', Qt::ShiftModifier},
                                                                  {'@', Qt::AltModifier},
                                                                  {'#', Qt::MetaModifier}};
            // Each character except the last adds its modifier. For "^!c", that is Control | Shift
            // with key c. An unknown character adds none.
            for (; body.size() > 1; body = body.mid(1))
                e.modifiers |= mods.value(body.at(0));
            // Letters outside the table become InputKey::other, but e.text still carries the
            // letter itself.
            e.key = keys.value(body.at(0), InputKey::other);
            e.text = body;
            e.clipboardChanges = copies;
            const bool dropped = detector.handleKeyDown(e, state);
            // The label keeps the whole token, including any prefix, as in "term:^!c:pass".
            log << token + (dropped ? QStringLiteral(":drop") : QStringLiteral(":pass"));
        }
        // The detector never rests in `processing`.
        if (detector.chordState() == ChordState::processing)
            log << QStringLiteral("<processing>");
        return log.join(' ');
    }

private slots:
    void chordSequences_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ctrl+c, a copy, then t within 500 ms posts transcribe, t dropped")
            << "^c copy wait:400 t" << "open ^c:pass closed !T t:drop";
        QTest::newRow("ctrl+c then t after 600 ms posts nothing, t typed")
            << "^c copy wait:600 t" << "open ^c:pass closed t:pass";
        QTest::newRow("second key just inside the window counts")
            << "^c copy wait:499 s" << "open ^c:pass closed !S s:drop";
        // The clock runs tasks due exactly at the end of an advance, so the 500 ms timer has
        // already closed the window when s arrives.
        QTest::newRow("second key at the timeout is typed")
            << "^c copy wait:500 s" << "open ^c:pass closed s:pass";
        QTest::newRow("translate is ctrl+c then c")
            << "^c copy c" << "open ^c:pass closed !C c:drop";
        QTest::newRow("ctrl+c twice is two copies, the second starting a chord of its own")
            << "^c copy wait:100 ^c copy t" << "open ^c:pass closed open ^c:pass closed !T t:drop";
        QTest::newRow("shift may accompany the second key")
            << "^c copy !s" << "open ^c:pass closed !S !s:drop";
        // Control on the second key makes it an ordinary shortcut; only Shift may accompany it.
        QTest::newRow("ctrl+c then ctrl+s is copy, then save")
            << "^c copy ^s" << "open ^c:pass closed ^s:pass";
        QTest::newRow("alt on the second key is a shortcut of its own")
            << "^c copy @t" << "open ^c:pass closed @t:pass";
        QTest::newRow("super on the second key is a shortcut of its own")
            << "^c copy #r" << "open ^c:pass closed #r:pass";
        QTest::newRow("ctrl+shift+c arms like ctrl+c")
            << "^!c copy r" << "open ^!c:pass closed !R r:drop";
        // Alt or Super on the arming press keeps the window from ever opening.
        QTest::newRow("ctrl+alt+c does not arm")
            << "^@c copy t" << "^@c:pass t:pass";
        QTest::newRow("super+ctrl+c does not arm")
            << "^#c copy t" << "^#c:pass t:pass";
        QTest::newRow("each mapped key names its action")
            << "^c copy d ^c copy c" << "open ^c:pass closed !D d:drop open ^c:pass closed !C c:drop";
        QTest::newRow("unmapped second key goes through and ends the chord")
            << "^c copy x t" << "open ^c:pass closed x:pass t:pass";
        QTest::newRow("plain c does not arm")
            << "c copy t" << "c:pass t:pass";
        // Without a rise in the change count, the second key passes even inside the window.
        QTest::newRow("no copy after the arming press: the key is typed")
            << "^c wait:100 t" << "open ^c:pass closed t:pass";
        QTest::newRow("a copy before the arming press does not count")
            << "copy ^c t" << "open ^c:pass closed t:pass";
        QTest::newRow("ctrl+c in the program that owns the clipboard counts without an owner change")
            << "owner:^c wait:100 t" << "open owner:^c:pass closed !T t:drop";
        QTest::newRow("its chord window still closes after 500 ms")
            << "owner:^c wait:500 t" << "open owner:^c:pass closed t:pass";
        // The owner flag applies only to its own press; the later ^c in another window has no
        // copy, so t passes.
        QTest::newRow("a later ctrl+c elsewhere needs a copy again")
            << "owner:^c wait:600 ^c t" << "open owner:^c:pass closed open ^c:pass closed t:pass";
        QTest::newRow("in a terminal plain ctrl+c interrupts and arms nothing")
            << "term:^c copy t" << "term:^c:pass t:pass";
        QTest::newRow("in a terminal ctrl+shift+c arms")
            << "term:^!c copy t" << "open term:^!c:pass closed !T t:drop";
        QTest::newRow("ctrl+c while recording arms nothing")
            << "rec:^c copy t" << "rec:^c:pass t:pass";
        QTest::newRow("recording starting inside the window cancels the chord")
            << "^c copy rec:t wait:100 t" << "open ^c:pass closed rec:t:pass t:pass";
        QTest::newRow("v is not a chord key (the paste keystroke ends a window)")
            << "^c copy ^v t" << "open ^c:pass closed ^v:pass t:pass";
    }

    void chordSequences()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        ManualScheduler clock;
        NotificationCenter center;
        ChordDetector detector(&clock, &center);
        QCOMPARE(run(detector, clock, center, script), expected);
    }

    // The controls of the Shortcuts tab, as the application hands them over.
    void shortcutsTabControls_data()
    {
        QTest::addColumn<bool>("chordsOn");
        QTest::addColumn<QString>("bindings");  // "<action raw>=<key>" or "<action raw>=off", space-separated
        QTest::addColumn<QStringList>("terminals");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        // The built-in terminal class list, handed over unchanged in every row except the last.
        const QStringList standard = ChordActions::defaultTerminalWindowClasses();
        QTest::newRow("chords switched off: ctrl+c arms nothing, every key is typed")
            << false << "" << standard << "^c copy t ^c copy c" << "^c:pass t:pass ^c:pass c:pass";
        QTest::newRow("a disabled binding's key is typed, the others still work")
            << true << "S=off" << standard << "^c copy s ^c copy t"
            << "open ^c:pass closed s:pass open ^c:pass closed !T t:drop";
        QTest::newRow("every binding disabled: ctrl+c arms nothing")
            << true << "C=off T=off R=off D=off S=off" << standard << "^c copy t" << "^c:pass t:pass";
        QTest::newRow("a remapped second key triggers, the old key is typed")
            << true << "T=X" << standard << "^c copy t ^c copy X"
            << "open ^c:pass closed t:pass open ^c:pass closed !T X:drop";
        QTest::newRow("remapped keys match in any case")
            << true << "S=q" << standard << "^c copy Q" << "open ^c:pass closed !S Q:drop";
        // In the user's list MyTerm counts as a terminal, so plain ^c there arms nothing, while an
        // xterm is no longer treated as one.
        QTest::newRow("the terminal list is the user's: their class counts, xterm no longer")
            << true << "" << QStringList{"MyTerm"} << "own:^c copy t term:^c copy t"
            << "own:^c:pass t:pass open term:^c:pass closed !T t:drop";
    }

    void shortcutsTabControls()
    {
        QFETCH(bool, chordsOn);
        QFETCH(QString, bindings);
        QFETCH(QStringList, terminals);
        QFETCH(QString, script);
        QFETCH(QString, expected);
        // Starts from the defaults and edits only the actions named in `bindings`. For "T=X", the
        // T shortcut's second key becomes "X"; for "S=off", S is disabled.
        QList<ChordShortcut> shortcuts = ChordShortcut::defaults();
        for (const QString& b : bindings.split(' ', Qt::SkipEmptyParts)) {
            const auto action = ChordActions::fromRawValue(b.section('=', 0, 0));
            // An unknown action name fails the row instead of being ignored.
            QVERIFY(action);
            for (ChordShortcut& s : shortcuts) {
                if (s.action != *action)
                    continue;
                if (b.section('=', 1) == "off")
                    s.isEnabled = false;
                else
                    s.secondKey = b.section('=', 1);
            }
        }
        ManualScheduler clock;
        NotificationCenter center;
        ChordDetector detector(&clock, &center);
        // All three settings are applied before any key arrives.
        detector.setChordsEnabled(chordsOn);
        detector.setShortcuts(shortcuts);
        detector.setTerminalWindowClasses(terminals);
        QCOMPARE(run(detector, clock, center, script), expected);
    }

    void switchingChordsOffEndsAStartedChord()
    {
        ManualScheduler clock;
        NotificationCenter center;
        ChordDetector detector(&clock, &center);
        QSignalSpy window(&detector, &ChordDetector::chordWindowChanged);
        QCOMPARE(run(detector, clock, center, "^c"), QStringLiteral("open ^c:pass"));
        detector.setChordsEnabled(false);
        QCOMPARE(detector.chordState(), ChordState::idle);
        // One signal opened the window and one closed it.
        QCOMPARE(window.count(), 2);
        QCOMPARE(window.last().first().toBool(), false);
        // The timeout task is cancelled too, so no late task can fire after the chord has ended.
        QCOMPARE(clock.pendingCount(), size_t(0));
    }

    void cancelChordForgetsTheTimer()
    {
        ManualScheduler clock;
        NotificationCenter center;
        ChordDetector detector(&clock, &center);
        KeyEvent e;
        e.key = InputKey::c;
        e.modifiers = Qt::ControlModifier;
        // A single Ctrl+C with no clipboard change still arms: the copy check belongs to the
        // second key.
        detector.handleKeyDown(e, AppState::idle);
        QCOMPARE(detector.chordState(), ChordState::waitingForKey);
        detector.cancelChord();
        QCOMPARE(detector.chordState(), ChordState::idle);
        // Cancelling also removes the scheduled timeout, leaving nothing pending on the clock.
        QCOMPARE(clock.pendingCount(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestChordDetector)
#include "tst_ChordDetector.moc"
