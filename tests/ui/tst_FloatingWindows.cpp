/*
 * Drives the recording overlay and the chord popup through their controllers and checks the
 * widgets and view models they expose. Overlay tests push AppState values into
 * RecordingOverlayController::handleStateTransition and read back visibility, the view's displayed
 * text and the frame. One case hands the controller the overlay surface of a TestDesktop and
 * counts the frames it receives. Popup tests call ChordPopupController::show with a pointer
 * position and an action name, set the view model's result, message or processing flag, then click
 * buttons or send keys and check the clipboard, the replaceHook and what is reset. Each test
 * builds its own controller, so no state carries between them.
 */
#include "core/NotificationCenter.h"
#include "platform/test/TestDesktop.h"
#include "settings/Languages.h"
#include "ui/ChordPopupController.h"
#include "ui/ChordPopupView.h"
#include "ui/RecordingOverlayController.h"
#include "ui/RecordingOverlayView.h"
#include "ui/models/ChordPopupViewModel.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

// The overlay and the chord popup on the offscreen platform: placement,
// what they show, and what their buttons do. Focus behaviour on a real X
// server is tested in desktop/tst_FocusStays.
class TestFloatingWindows : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an available screen area with the frame expected for a 600×120 overlay. The
    // numbers follow x = left + (width − 600) / 2 and y = top + height − 80 − 120: for the panel
    // at the top, 0 + 660 = 660 and 24 + 1056 − 200 = 880; for the second screen, 1920 + 340 =
    // 2260 and 1000 − 200 = 800.
    void overlaySitsCentredEightyPixelsAboveTheBottom_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("panel at the top") << QRect(0, 24, 1920, 1056) << QRect(660, 880, 600, 120);
        QTest::newRow("dock at the bottom") << QRect(0, 0, 1920, 1032) << QRect(660, 832, 600, 120);
        QTest::newRow("second screen to the right") << QRect(1920, 0, 1280, 1000) << QRect(2260, 800, 600, 120);
    }
    void overlaySitsCentredEightyPixelsAboveTheBottom()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, frame);
        // frameFor is static, so the placement is checked without creating a window.
        QCOMPARE(RecordingOverlayController::frameFor(available), frame);
    }

    void overlayNeverTakesFocusOrClicks()
    {
        RecordingOverlayController c;
        // These flags keep the overlay from taking focus or mouse input and keep it frameless
        // above other windows; WA_ShowWithoutActivating keeps showing it from activating it.
        const Qt::WindowFlags flags = c.panel()->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(flags.testFlag(Qt::WindowTransparentForInput));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(c.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
        // The size matches the 600×120 frame that frameFor returns.
        QCOMPARE(c.panel()->size(), QSize(600, 120));
    }

    void overlayShowRestartsAndHideStops()
    {
        RecordingOverlayController c;
        RecordingOverlayViewModel* vm = c.overlayViewModel();
        auto* view = static_cast<RecordingOverlayView*>(c.panel());
        // Stale values are set first so the next steps can show that entering recording resets the
        // counter and does not display the old live text.
        vm->setElapsedSeconds(42);
        vm->setLiveText(QStringLiteral("old text"));
        c.handleStateTransition(AppState::recording);
        QVERIFY(c.isOverlayVisible());
        QCOMPARE(vm->elapsedSeconds(), 0);
        QCOMPARE(view->displayedText(), QStringLiteral("Listening..."));
        // As a plain widget the overlay is placed by frameFor on the primary screen's available
        // area.
        QCOMPARE(c.panel()->geometry(), RecordingOverlayController::frameFor(QGuiApplication::primaryScreen()->availableGeometry()));
        // Other states leave it up, saying what is done until the text comes.
        c.handleStateTransition(AppState::transcribing);
        QVERIFY(c.isOverlayVisible());
        vm->setLiveText(QStringLiteral("hello world"));
        // While transcribing, a new live text is not shown; the status stays until
        // setIsFinalized(true) lets the text through on the next line.
        QCOMPARE(view->displayedText(), QStringLiteral("Transcribing\u2026"));
        vm->setIsFinalized(true);
        QCOMPARE(view->displayedText(), QStringLiteral("hello world"));
        // The downloading flag is set just before idle to check that idle clears it along with the
        // recording flag.
        vm->setIsDownloading(true);
        c.handleStateTransition(AppState::idle);
        QVERIFY(!c.isOverlayVisible());
        QVERIFY(!vm->isRecording());
        QVERIFY(!vm->isDownloading());
        QCOMPARE(vm->liveText(), QStringLiteral("hello world"));  // kept until the next start
    }

    // Where the desktop brings a floating surface of its own (Wayland), the
    // overlay is drawn into it frame by frame and never shown as a window.
    void overlayOnTheDesktopsSurfaceIsPresentedFrameByFrame()
    {
        // The wlroots route gives a TestDesktop that supplies an overlay surface; the controller
        // draws into it instead of showing its panel.
        TestDesktop desktop(DesktopRoute::wlroots);
        const DesktopPlatform platform = desktop.platform();
        RecordingOverlayController c(platform.overlay.get());
        c.overlayViewModel()->setLiveText(QStringLiteral("old text"));
        c.handleStateTransition(AppState::recording);
        QVERIFY(c.isOverlayVisible());
        QVERIFY(desktop.shown());
        QVERIFY(!c.panel()->isVisible());
        QCOMPARE(desktop.frames().size(), 1);  // at once, not a frame later
        // The bottom margin of 80 is the same gap frameFor leaves under the window.
        QCOMPARE(desktop.lastBottomMargin(), 80);
        const QImage first = desktop.frames().first();
        QCOMPARE(first.size(), QSize(600, 120));
        // Frames are 600×120 premultiplied ARGB images, the panel's own size.
        QCOMPARE(first.format(), QImage::Format_ARGB32_Premultiplied);
        // The surface gets the view as it changes: the counter, the live text.
        QTRY_VERIFY(desktop.frames().size() >= 3);
        c.overlayViewModel()->setLiveText(QStringLiteral("so the plan is"));
        // The count is taken after the text change, so the redraw it causes must add a frame whose
        // content differs from the first.
        const qsizetype before = desktop.frames().size();
        QTRY_VERIFY(desktop.frames().size() > before);
        QVERIFY(desktop.frames().last() != first);
        // The states after the release keep it up; idle takes it off.
        c.handleStateTransition(AppState::transcribing);
        QVERIFY(desktop.shown());
        c.handleStateTransition(AppState::idle);
        QVERIFY(!c.isOverlayVisible());
        QVERIFY(!desktop.shown());
        // Exactly one hide reaches the surface, and the 200 ms wait after it shows that nothing
        // keeps drawing once it is hidden.
        QCOMPARE(desktop.hides(), 1);
        const qsizetype atHide = desktop.frames().size();
        QTest::qWait(200);
        QCOMPARE(desktop.frames().size(), atHide);  // no frame after the hide
        QVERIFY(!c.panel()->isVisible());
    }

    void overlayBarGrowsWithTextUpToThreeLines()
    {
        RecordingOverlayController c;
        auto* view = static_cast<RecordingOverlayView*>(c.panel());
        c.showOverlay();
        const qreal oneLine = view->barRect().height();
        // A space after every nine w's turns the string into words that can wrap; 400 w's give 44
        // words of nine plus a last one of four.
        c.overlayViewModel()->setLiveText(QString(400, QLatin1Char('w')).replace(QRegularExpression("(w{9})"), "\\1 "));
        const qreal threeLines = view->barRect().height();
        // The 2000-w text yields the same height as the 400-w one, so the shorter text already
        // reaches the three-line cap.
        c.overlayViewModel()->setLiveText(QString(2000, QLatin1Char('w')).replace(QRegularExpression("(w{9})"), "\\1 "));
        QVERIFY(threeLines > oneLine);
        QCOMPARE(view->barRect().height(), threeLines);  // cut at three lines
        QVERIFY(view->barRect().height() <= 120);
        // The bar keeps a fixed width of 580 whatever the text, inside the 600-pixel panel.
        QCOMPARE(view->barRect().width(), 580.0);
        c.hideOverlay();
    }

    void popupIsPlacedByThePointerInsideTheArea()
    {
        ChordPopupController c;
        const QRect area(0, 24, 1920, 1056);
        // availableArea is replaced so placement uses a fixed area instead of a real screen; the
        // lambda ignores the point it is given.
        c.availableArea = [area](QPoint) { return std::optional<QRect>(area); };
        c.show(QPoint(10, 600), QStringLiteral("Rewrite"));
        // The first check ties the controller to ChordPopupViewModel::placement; the second pins
        // that function's result for a pointer near the left edge.
        QCOMPARE(c.panel()->pos(), ChordPopupViewModel::placement(QPoint(10, 600), area));
        QCOMPARE(c.panel()->pos(), QPoint(4, 300));
        QVERIFY(c.isChordPopupVisible());
        QVERIFY(c.viewModel()->isProcessing());
        // Page 0 is the working page shown while isProcessing is true; later tests use page 1 for
        // a message and page 2 for a result.
        QCOMPARE(c.panel()->currentPage(), 0);
        // A new chord while visible moves it and starts again.
        c.viewModel()->setResultText(QStringLiteral("x"));
        c.viewModel()->setIsProcessing(false);
        c.show(QPoint(960, 200), QStringLiteral("Summarize"));
        QCOMPARE(c.panel()->pos(), QPoint(780, 210));
        QCOMPARE(c.viewModel()->actionName(), QStringLiteral("Summarize"));
        QCOMPARE(c.panel()->currentPage(), 0);
        c.dismiss();
    }

    void popupShowsPickersForTranslateOnly()
    {
        ChordPopupController c;
        c.show(QPoint(500, 500), QStringLiteral("Translate"));
        ChordPopupView* v = c.panel();
        // isVisibleTo(v) asks whether the picker would show along with the popup, which does not
        // depend on the popup window being mapped.
        QVERIFY(v->fromPicker()->isVisibleTo(v));
        // The languages of the settings, "Auto-detect" only on the From side.
        QCOMPARE(v->fromPicker()->count(), languages::all().size());
        for (int i = 0; i < v->fromPicker()->count(); ++i)
            QCOMPARE(v->fromPicker()->itemData(i).toString(), languages::all().at(i).first);
        QCOMPARE(v->toPicker()->count(), languages::all().size() - 1);
        QCOMPARE(v->toPicker()->findData(QStringLiteral("auto")), -1);
        v->toPicker()->setCurrentIndex(v->toPicker()->findData(QStringLiteral("de")));
        // setCurrentIndex does not emit activated, which QComboBox emits only for a user's choice,
        // so the test emits it as a user's pick would.
        emit v->toPicker()->activated(v->toPicker()->currentIndex());
        QCOMPARE(c.viewModel()->targetLanguage(), QStringLiteral("de"));
        c.dismiss();
        c.show(QPoint(500, 500), QStringLiteral("Translate"));
        QCOMPARE(v->toPicker()->currentText(), QStringLiteral("English"));  // reset after dismiss
        QCOMPARE(v->fromPicker()->currentText(), QStringLiteral("Auto-detect"));
        // Showing a different action while visible hides the pickers, so they belong to Translate
        // only.
        c.show(QPoint(500, 500), QStringLiteral("Dictionary"));
        QVERIFY(!v->fromPicker()->isVisibleTo(v));
        c.dismiss();
    }

    // "Open Settings" under a message that names a tab opens that tab; the
    // gear without such a message opens the window as it is.
    void openSettingsGoesToTheTabTheMessageNames()
    {
        ChordPopupController c;
        QObject context;
        QList<QVariantMap> posted;
        // The observer is tied to a local context object and collects the info map of every
        // openSettings notification.
        NotificationCenter::shared().addObserver(Notifications::openSettings, &context,
                                                 [&](const QVariantMap& info) { posted << info; });
        c.show(QPoint(500, 500), QStringLiteral("Rewrite"));
        c.viewModel()->setIsProcessing(false);
        // This message names Settings → Models → Text formatting, and the posted info carries
        // Models as its tab; the second message says only Settings and posts no tab key.
        c.viewModel()->setMessage(QStringLiteral("No language model is on this computer: download one or choose a "
                                                 "GGUF file in Settings \u2192 Models \u2192 Text formatting."),
                                  true);
        c.panel()->openSettingsButton()->click();
        // QTRY_COMPARE lets the post arrive after the click returns; the click also closes the
        // popup.
        QTRY_COMPARE(posted.size(), 1);
        QCOMPARE(posted[0].value(Notifications::tabKey).toString(), QStringLiteral("Models"));
        QVERIFY(!c.isChordPopupVisible());

        c.show(QPoint(500, 500), QStringLiteral("Rewrite"));
        c.viewModel()->setIsProcessing(false);
        c.viewModel()->setMessage(QStringLiteral("No formatting service is set. Add its address in Settings."), true);
        c.panel()->openSettingsButton()->click();
        QTRY_COMPARE(posted.size(), 2);
        QVERIFY(!posted[1].contains(Notifications::tabKey));
    }

    void copyAndReplaceDoNothingWithoutAResult()
    {
        ChordPopupController c;
        int replaced = 0;
        c.replaceHook = [&](const QString&) { ++replaced; };
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        c.show(QPoint(500, 500), QStringLiteral("Rewrite"));
        c.viewModel()->setIsProcessing(false);
        c.viewModel()->setMessage(QStringLiteral("No formatting service is set. Add its address in Settings."), true);
        // Page 1 shows the view model's message with an Open Settings button, since resultText is
        // still empty.
        QCOMPARE(c.panel()->currentPage(), 1);  // the message instead of a result
        QCOMPARE(c.panel()->messageLabel()->text(), c.viewModel()->message());
        QVERIFY(c.panel()->openSettingsButton()->isVisibleTo(c.panel()));
        // Nothing to copy: both buttons are off, and a click changes nothing.
        QVERIFY(!c.panel()->copyButton()->isEnabled());
        QVERIFY(!c.panel()->replaceButton()->isEnabled());
        c.panel()->copyButton()->click();
        c.panel()->replaceButton()->click();
        // The 200 ms wait gives any deferred replace time to run, so a zero count below means none
        // was scheduled.
        QTest::qWait(200);
        QVERIFY(c.isChordPopupVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(replaced, 0);
        c.dismiss();
    }

    void copyPutsTheResultOnTheClipboardAndCloses()
    {
        ChordPopupController c;
        c.show(QPoint(500, 500), QStringLiteral("Translate"));
        // A non-default source language is set so the reset after copying can be seen.
        c.viewModel()->setSourceLanguage(QStringLiteral("de"));
        c.viewModel()->setResultText(QStringLiteral("Bonjour"));
        c.viewModel()->setIsProcessing(false);
        // With a result and processing off the popup turns to page 2, where both buttons are on.
        QCOMPARE(c.panel()->currentPage(), 2);
        QVERIFY(c.panel()->copyButton()->isEnabled());
        QVERIFY(c.panel()->replaceButton()->isEnabled());
        c.panel()->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Bonjour"));
        QVERIFY(!c.isChordPopupVisible());
        // Copying closes the popup and resets the view model: the result is emptied and the source
        // language goes back to auto.
        QCOMPARE(c.viewModel()->resultText(), QString());
        QCOMPARE(c.viewModel()->sourceLanguage(), QStringLiteral("auto"));
    }

    // After the release the overlay stops counting and says what is being
    // done instead of "Listening..." or the last partial text, until the
    // final text arrives.
    void overlaySaysTranscribingAfterTheRelease()
    {
        RecordingOverlayController controller;
        RecordingOverlayViewModel& vm = *controller.overlayViewModel();
        auto* view = qobject_cast<RecordingOverlayView*>(controller.panel());
        QVERIFY(view);
        controller.handleStateTransition(AppState::recording);
        QCOMPARE(view->displayedText(), QStringLiteral("Listening..."));
        vm.setLiveText(QStringLiteral("so the plan is"));
        vm.setAudioLevel(0.8f);
        vm.setElapsedSeconds(7);

        // From here the view shows processingText instead of the live text, drawn as a
        // placeholder, and the elapsed counter stops at 7.
        controller.handleStateTransition(AppState::transcribing);
        QCOMPARE(vm.processingText(), QStringLiteral("Transcribing\u2026"));
        QCOMPARE(view->displayedText(), QStringLiteral("Transcribing\u2026"));
        QVERIFY(view->showsPlaceholder());  // drawn dim, as a status
        QVERIFY(!vm.hasTimer());
        QVERIFY(!vm.isRecording());
        // formattedDuration writes minutes and seconds, so 7 seconds reads 0:07.
        QCOMPARE(vm.formattedDuration(), QStringLiteral("0:07"));
        // 1.2 s is longer than one tick of a per-second counter, so an unchanged 7 shows the timer
        // stopped.
        QTest::qWait(1200);
        QCOMPARE(vm.elapsedSeconds(), 7);  // the time of the recording stays
        // A late partial transcript does not replace the status.
        vm.setLiveText(QStringLiteral("so the plan is to"));
        QCOMPARE(view->displayedText(), QStringLiteral("Transcribing\u2026"));

        controller.handleStateTransition(AppState::formatting);
        QCOMPARE(view->displayedText(), QStringLiteral("Formatting\u2026"));
        // Injecting keeps the Formatting… status rather than getting a status of its own.
        controller.handleStateTransition(AppState::injecting);
        QCOMPARE(view->displayedText(), QStringLiteral("Formatting\u2026"));
        // The final text replaces the status.
        vm.setLiveText(QStringLiteral("So the plan is to ship."));
        vm.setIsFinalized(true);
        QCOMPARE(vm.processingText(), QString());
        QCOMPARE(view->displayedText(), QStringLiteral("So the plan is to ship."));
        QVERIFY(!view->showsPlaceholder());

        // The next recording starts clean.
        controller.handleStateTransition(AppState::idle);
        controller.handleStateTransition(AppState::recording);
        QCOMPARE(vm.processingText(), QString());
        QCOMPARE(view->displayedText(), QStringLiteral("Listening..."));
        QVERIFY(vm.hasTimer());
        controller.handleStateTransition(AppState::idle);
    }

    // The popup takes its keys only while it shows a result: C copies, R
    // replaces; the hints name exactly those keys, and go where the keys
    // cannot reach the popup.
    void popupKeysActOnAResultOnly()
    {
        ChordPopupController c;
        QStringList pasted;
        c.replaceHook = [&](const QString& text) { pasted << text; };
        ChordPopupView* v = c.panel();
        // keyHint gives the bracketed key of a button while hints are on; the loop then checks
        // that no button is labelled Edit.
        QCOMPARE(v->keyHint(v->copyButton()), QStringLiteral("[C]"));
        QCOMPARE(v->keyHint(v->replaceButton()), QStringLiteral("[R]"));
        for (QAbstractButton* b : v->findChildren<QAbstractButton*>())
            QVERIFY2(b->text() != QStringLiteral("Edit"), "a button without an action");
        // takesKeys is false while the popup is hidden and while it is still working, so
        // handleKey(r) below leaves it open.
        QVERIFY(!c.takesKeys());
        c.show(QPoint(500, 500), QStringLiteral("Rewrite"));
        QVERIFY(!c.takesKeys());  // still working
        c.handleKey(InputKey::r);
        QVERIFY(c.isChordPopupVisible());
        c.viewModel()->setResultText(QStringLiteral("Better words."));
        c.viewModel()->setIsProcessing(false);
        // Once a result shows with processing off the popup takes keys; R hides it and hands the
        // result to replaceHook, which runs later, hence QTRY_COMPARE.
        QVERIFY(c.takesKeys());
        c.handleKey(InputKey::r);
        QVERIFY(!c.isChordPopupVisible());
        QVERIFY(!c.takesKeys());
        QTRY_COMPARE(pasted, QStringList{QStringLiteral("Better words.")});

        c.show(QPoint(500, 500), QStringLiteral("Rewrite"));
        c.viewModel()->setResultText(QStringLiteral("Copied words."));
        c.viewModel()->setIsProcessing(false);
        // C copies the result to the clipboard at once and closes the popup.
        c.handleKey(InputKey::c);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Copied words."));
        QVERIFY(!c.isChordPopupVisible());

        // Without hints keyHint returns empty text and the buttons size to their labels alone, so
        // Copy comes out narrower than Replace.
        v->setShowsKeyHints(false);
        QCOMPARE(v->keyHint(v->copyButton()), QString());
        QCOMPARE(v->keyHint(v->replaceButton()), QString());
        QVERIFY(v->copyButton()->sizeHint().width() < v->replaceButton()->sizeHint().width());
    }

    void replaceHidesAtOnceAndPastesTheFullResultAfterATenthOfASecond()
    {
        ChordPopupController c;
        QStringList pasted;
        QElapsedTimer clock;
        qint64 pastedAt = -1;
        // The hook records what it gets and how long after the click it ran, measured by clock.
        c.replaceHook = [&](const QString& text) {
            pasted << text;
            pastedAt = clock.elapsed();
        };
        // A 5000-character result checks that replace passes the text whole.
        const QString longResult = QString(5000, QLatin1Char('x'));
        c.show(QPoint(500, 500), QStringLiteral("Rewrite"));
        c.viewModel()->setResultText(longResult);
        c.viewModel()->setIsProcessing(false);
        clock.start();
        c.panel()->replaceButton()->click();
        QVERIFY(!c.isChordPopupVisible());
        QCOMPARE(c.viewModel()->resultText(), QString());
        // The popup is hidden and its result cleared at once, but the paste itself is deferred.
        QVERIFY(pasted.isEmpty());  // not before the popup is gone
        QTRY_COMPARE_WITH_TIMEOUT(pasted.size(), 1, 2000);
        QCOMPARE(pasted.first(), longResult);
        // The 90 ms floor leaves timer slack under the tenth of a second the test name gives; the
        // failure message prints the measured time.
        QVERIFY2(pastedAt >= 90, qPrintable(QString::number(pastedAt)));
    }

    void escapeHooksAndCancelCloseOnlyAVisiblePopup()
    {
        ChordPopupController c;
        // The spy counts visibilityChanged signals; dismissIfVisible on a hidden popup must emit
        // none.
        QSignalSpy visibility(&c, &ChordPopupController::visibilityChanged);
        QVERIFY(!c.isChordPopupVisible());
        c.dismissIfVisible();  // nothing to do
        QCOMPARE(visibility.size(), 0);
        c.show(QPoint(500, 500), QStringLiteral("Translate"));
        c.viewModel()->setTargetLanguage(QStringLiteral("ja"));
        // Show and dismiss give exactly two signals, true then false, and dismissing resets the
        // target language to en and the title to Action.
        c.dismissChordPopup();
        QVERIFY(!c.isChordPopupVisible());
        QCOMPARE(visibility.size(), 2);
        QCOMPARE(visibility.at(0).at(0).toBool(), true);
        QCOMPARE(visibility.at(1).at(0).toBool(), false);
        QCOMPARE(c.viewModel()->targetLanguage(), QStringLiteral("en"));
        QCOMPARE(c.viewModel()->title(), QStringLiteral("Action"));
        c.show(QPoint(500, 500), QStringLiteral("Translate"));
        // The close button closes the popup the same way.
        c.panel()->closeButton()->click();
        QVERIFY(!c.isChordPopupVisible());
    }

    void aClickInAnotherWindowOfTheAppClosesThePopupButNotOneInside()
    {
        ChordPopupController c;
        c.availableArea = [](QPoint) { return std::optional<QRect>(QRect(0, 0, 1920, 1080)); };
        QWidget other;
        other.setGeometry(1200, 100, 300, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        c.show(QPoint(400, 600), QStringLiteral("Rewrite"));
        // Both windows must be exposed before clicks reach them on the offscreen platform.
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        // Inside: the popup's own title area.
        QCursor::setPos(c.panel()->mapToGlobal(QPoint(40, 20)));
        QTest::mouseClick(c.panel()->windowHandle(), Qt::LeftButton, {}, QPoint(40, 20));
        QVERIFY(c.isChordPopupVisible());
        // Outside, in another window.
        QCursor::setPos(other.mapToGlobal(QPoint(50, 50)));
        // A click in another window of the same application closes the popup, while the click at
        // (40, 20) inside it did not.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!c.isChordPopupVisible());
    }
};

QTEST_MAIN(TestFloatingWindows)
#include "tst_FloatingWindows.moc"
