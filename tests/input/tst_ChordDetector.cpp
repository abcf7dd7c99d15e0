#include "app/NotificationCenter.h"
#include "input/ChordDetector.h"
#include "input/ManualScheduler.h"

#include <QtTest>

// Script tokens: <mods><key> is a key-down (mods ^ Control, ! Shift; key c t
// r d s v or any other letter), "rec:<key>" the same while recording,
// "wait:<ms>". Each key-down logs "<token>:drop|pass"; posts log "!<raw>";
// the window logs "open"/"closed".
class TestChordDetector : public QObject {
    Q_OBJECT
private slots:
    void chordSequences_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ctrl+c then t within 500 ms posts transcribe, t dropped")
            << "^c wait:400 t" << "open ^c:pass closed !T t:drop";
        QTest::newRow("ctrl+c then t after 600 ms posts nothing, t typed")
            << "^c wait:600 t" << "open ^c:pass closed t:pass";
        QTest::newRow("second key just inside the window counts")
            << "^c wait:499 s" << "open ^c:pass closed !S s:drop";
        QTest::newRow("second key at the timeout is typed")
            << "^c wait:500 s" << "open ^c:pass closed s:pass";
        QTest::newRow("ctrl+c twice: the second triggers translate and is dropped")
            << "^c wait:100 ^c" << "open ^c:pass closed !C ^c:drop";
        QTest::newRow("modifiers of the second key are ignored")
            << "^c !s" << "open ^c:pass closed !S !s:drop";
        QTest::newRow("ctrl+shift+c arms like ctrl+c")
            << "^!c r" << "open ^!c:pass closed !R r:drop";
        QTest::newRow("each mapped key names its action")
            << "^c d ^c c" << "open ^c:pass closed !D d:drop open ^c:pass closed !C c:drop";
        QTest::newRow("unmapped second key goes through and ends the chord")
            << "^c x t" << "open ^c:pass closed x:pass t:pass";
        QTest::newRow("plain c does not arm")
            << "c t" << "c:pass t:pass";
        QTest::newRow("ctrl+c while recording arms nothing")
            << "rec:^c t" << "rec:^c:pass t:pass";
        QTest::newRow("recording starting inside the window cancels the chord")
            << "^c rec:t wait:100 t" << "open ^c:pass closed rec:t:pass t:pass";
        QTest::newRow("v is not a chord key (the paste keystroke ends a window)")
            << "^c ^v t" << "open ^c:pass closed ^v:pass t:pass";
    }

    void chordSequences()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        ManualScheduler clock;
        NotificationCenter center;
        ChordDetector detector(&clock, &center);
        QStringList log;
        connect(&center, &NotificationCenter::posted, this, [&](const QString& name, const QVariantMap& info) {
            QCOMPARE(name, Notifications::chordTriggered);
            // The payload carries the action itself, not its raw string.
            const QVariant action = info.value(Notifications::actionKey);
            QVERIFY(action.canConvert<ChordAction>() && action.metaType() == QMetaType::fromType<ChordAction>());
            log << QStringLiteral("!") + ChordActions::rawValue(action.value<ChordAction>());
        }, Qt::DirectConnection);
        connect(&detector, &ChordDetector::chordWindowChanged, this,
                [&](bool open) { log << (open ? QStringLiteral("open") : QStringLiteral("closed")); });

        static const QHash<QChar, InputKey> keys{{'c', InputKey::c}, {'t', InputKey::t}, {'r', InputKey::r},
                                                 {'d', InputKey::d}, {'s', InputKey::s}, {'v', InputKey::v}};
        for (const QString& token : script.split(' ')) {
            if (token.startsWith("wait:")) {
                clock.advance(token.mid(5).toDouble() / 1000.0);
                continue;
            }
            QString body = token;
            AppState state = AppState::idle;
            if (body.startsWith("rec:")) {
                state = AppState::recording;
                body = body.mid(4);
            }
            Qt::KeyboardModifiers mods;
            for (; body.size() > 1; body = body.mid(1))
                mods |= body.startsWith('^') ? Qt::ControlModifier : Qt::ShiftModifier;
            const bool dropped = detector.handleKeyDown(keys.value(body.at(0), InputKey::other), mods, state);
            log << token + (dropped ? QStringLiteral(":drop") : QStringLiteral(":pass"));
        }
        QCOMPARE(log.join(' '), expected);
        // The detector never rests in `processing`.
        QVERIFY(detector.chordState() != ChordState::processing);
    }

    void cancelChordForgetsTheTimer()
    {
        ManualScheduler clock;
        NotificationCenter center;
        ChordDetector detector(&clock, &center);
        detector.handleKeyDown(InputKey::c, Qt::ControlModifier, AppState::idle);
        QCOMPARE(detector.chordState(), ChordState::waitingForKey);
        detector.cancelChord();
        QCOMPARE(detector.chordState(), ChordState::idle);
        QCOMPARE(clock.pendingCount(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestChordDetector)
#include "tst_ChordDetector.moc"
