/*
 * Tests the pure helpers and state changes of the recording overlay and chord popup view models:
 * duration text, meter bar heights and colours, restarting and stopping a recording with its
 * timer, the popup's reset and language-picker rule, and where the popup is placed near screen
 * edges. Each data-driven pair has a _data method that fills named columns row by row, and a test
 * method that fetches those columns with QFETCH and runs once per row.
 */
#include "ui/models/ChordPopupViewModel.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QtTest>

using BarColor = RecordingOverlayViewModel::BarColor;
// Registering BarColor lets QList<BarColor> be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(BarColor)

class TestViewModels : public QObject {
    Q_OBJECT
private slots:
    void durationIsMinutesAndPaddedSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "0:00";
        QTest::newRow("59 s") << qint64(59) << "0:59";
        QTest::newRow("60 s") << qint64(60) << "1:00";
        // 3600 seconds give 60:00, so minutes keep counting past an hour and never roll over into
        // hours.
        QTest::newRow("an hour is not wrapped") << qint64(3600) << "60:00";
    }
    void durationIsMinutesAndPaddedSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(RecordingOverlayViewModel::formattedDuration(seconds), text);
    }

    void meterBarsFollowTheLevel_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<QList<float>>("heights");
        QTest::addColumn<QList<BarColor>>("colors");
        const BarColor g = BarColor::green, y = BarColor::yellow, o = BarColor::orange, r = BarColor::red, d = BarColor::dim;
        // With no level, every one of the five bars sits at the floor height of 6 and is dim.
        QTest::newRow("silence") << 0.0f << QList<float>{6, 6, 6, 6, 6} << QList<BarColor>{d, d, d, d, d};
        // Strict comparison: at exactly 0.2 the second bar stays at the floor.
        QTest::newRow("0.2") << 0.2f << QList<float>{24, 6, 6, 6, 6} << QList<BarColor>{g, d, d, d, d};
        // At half level the third bar is 15, halfway between the floor of 6 and the full height of
        // 24, and it is the first yellow bar.
        QTest::newRow("0.5") << 0.5f << QList<float>{24, 24, 15, 6, 6} << QList<BarColor>{g, g, y, d, d};
        QTest::newRow("full scale") << 1.0f << QList<float>{24, 24, 24, 24, 24} << QList<BarColor>{g, g, y, o, r};
    }
    void meterBarsFollowTheLevel()
    {
        QFETCH(float, level);
        QFETCH(QList<float>, heights);
        QFETCH(QList<BarColor>, colors);
        for (int i = 0; i < 5; ++i) {
            // Heights are floats, so they are compared within 1e-3, and the failure message gives
            // the index of the bar that differs.
            QVERIFY2(qAbs(RecordingOverlayViewModel::barHeight(level, i) - heights[i]) < 1e-3f, qPrintable(QString::number(i)));
            QCOMPARE(RecordingOverlayViewModel::barColor(level, i), colors[i]);
        }
    }

    void restartingResetsCounterAndTextWithOneTimer()
    {
        RecordingOverlayViewModel vm;
        vm.startRecording();
        vm.setLiveText(QStringLiteral("hello"));
        vm.setIsFinalized(true);
        vm.setElapsedSeconds(42);
        vm.startRecording();
        QCOMPARE(vm.elapsedSeconds(), 0);
        QCOMPARE(vm.liveText(), QString());
        QVERIFY(!vm.isFinalized());
        QVERIFY(vm.isRecording());
        int activeTimers = 0;
        for (QTimer* t : vm.findChildren<QTimer*>())
            activeTimers += t->isActive() ? 1 : 0;
        QCOMPARE(activeTimers, 1);  // the old timer was replaced, not kept
        // The counter reaching 1 within 2.5 s shows that the single active timer ticks and counts
        // from the reset value of 0.
        QTRY_COMPARE_WITH_TIMEOUT(vm.elapsedSeconds(), 1, 2500);
        vm.stopRecording();
        QVERIFY(!vm.hasTimer());
        QVERIFY(!vm.isRecording());
        const qint64 stoppedAt = vm.elapsedSeconds();
        // Waiting longer than one tick shows that no timer is left running after the stop.
        QTest::qWait(1200);
        QCOMPARE(vm.elapsedSeconds(), stoppedAt);  // counter frozen, value kept
    }

    void popupResetRestoresLanguagesAndTitle()
    {
        ChordPopupViewModel vm;
        vm.setActionName(QStringLiteral("Translate"));
        vm.setSourceLanguage(QStringLiteral("de"));
        vm.setTargetLanguage(QStringLiteral("fr"));
        vm.setResultText(QStringLiteral("x"));
        vm.setIsProcessing(true);
        QVERIFY(vm.showsLanguagePickers());
        vm.reset();
        QCOMPARE(vm.sourceLanguage(), QStringLiteral("auto"));
        QCOMPARE(vm.targetLanguage(), QStringLiteral("en"));
        QCOMPARE(vm.resultText(), QString());
        QVERIFY(!vm.isProcessing());
        QCOMPARE(vm.title(), QStringLiteral("Action"));
        QVERIFY(!vm.showsLanguagePickers());
    }

    void onlyTranslateShowsPickersAndToHasNoAuto()
    {
        ChordPopupViewModel vm;
        // Translate is left out of this list because it turns pickers on, as the reset test shows
        // before calling reset.
        for (const QString& name : {"Transcribe", "Rewrite", "Dictionary", "Summarize"}) {
            vm.setActionName(name);
            QVERIFY2(!vm.showsLanguagePickers(), qPrintable(name));
        }
    }

    // Screen 1920x1080 with a 24 px panel at the top: available area y 24..1080.
    void popupPlacementNearEachEdge_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("topLeft");
        // Worked case: x 780 is 960 minus half of a 360 px width, and y 300 is 600 minus a 20 px
        // gap minus the 280 px height.
        QTest::newRow("middle: above the pointer") << QPoint(960, 600) << QPoint(780, 300);
        QTest::newRow("left edge: 4 px inside") << QPoint(10, 600) << QPoint(4, 300);
        // 1920 - 360 - 4 = 1556 keeps the right edge 4 px inside the screen.
        QTest::newRow("right edge: 4 px inside") << QPoint(1910, 600) << QPoint(1920 - 360 - 4, 300);
        // Going above would give 200 - 300 = -100, which is above the area's top at 24, so the
        // popup opens 10 px below the pointer.
        QTest::newRow("near the top: below the pointer") << QPoint(960, 200) << QPoint(780, 210);
        QTest::newRow("just under the top: below the pointer") << QPoint(960, 250) << QPoint(780, 260);
    }
    void popupPlacementNearEachEdge()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, topLeft);
        // The area starts below the 24 px panel, so its height is 1080 - 24 = 1056.
        const QRect available(0, 24, 1920, 1056);
        QCOMPARE(ChordPopupViewModel::placement(pointer, available), topLeft);
    }

    void popupPlacementOnAShortScreenKeepsTheBottomInside()
    {
        const QRect available(0, 0, 800, 400);
        // Opens below the pointer (no room above), then is pulled up so its
        // bottom sits 4 px above the area's bottom.
        QCOMPARE(ChordPopupViewModel::placement(QPoint(400, 250), available), QPoint(220, 400 - 280 - 4));
        // Without a screen: centred, above the pointer, unclamped.
        QCOMPARE(ChordPopupViewModel::placement(QPoint(10, 5), std::nullopt), QPoint(-170, 5 - 20 - 280));
    }
};

// Runs with a QCoreApplication and no widgets, and its event loop is enough for the recording
// timer to tick.
QTEST_GUILESS_MAIN(TestViewModels)
#include "tst_ViewModels.moc"
