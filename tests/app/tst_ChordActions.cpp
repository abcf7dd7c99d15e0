/*
 * Tests ChordActionRunner in two ways. One is its static processChordAction, which turns an
 * action, some text and a source/target language pair into an outcome. The other is the runner
 * itself, which reads the clipboard, shows a popup, runs the action off the main thread and
 * reports through resultReady to a ChordPopupViewModel wired by bindings::bindChordPopup. The
 * Calls fixture supplies every hook and records what each service was sent, so tests can compare
 * prompts and languages. Results arrive asynchronously, so runner tests wait with QTRY macros or
 * semaphores. The quitting and dismissing tests block a hook and check that cancellation reaches
 * it and that destruction returns.
 */
#include "app/ChordActions.h"
#include "app/main/Bindings.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "ui/models/ChordPopupViewModel.h"

#include <QMutex>
#include <QtTest>
#include <atomic>

namespace {

// Fields steer what the hooks return (fail, failure, clipboard, outputLanguage,
// dictionaryEnabled), and the lists record each service call; the mutex guards the lists written
// from worker threads.
struct Calls {
    QMutex mutex;
    QStringList formatPrompts;
    QList<std::optional<QString>> formatLanguages;
    QStringList claudePrompts;
    QStringList popups;
    bool fail = false;
    // Read only when fail is set; it picks the error kind both service hooks return.
    FormattingError::Kind failure = FormattingError::Kind::transport;
    // nullopt means the clipboard holds no text; the default gives handleChordAction something to
    // act on.
    std::optional<QString> clipboard = QStringLiteral("copied text");
    QString outputLanguage = QStringLiteral("de");
    bool dictionaryEnabled = true;
    std::function<void(const CancellationToken&)> beforeService;  // any thread

    ChordHooks hooks()
    {
        ChordHooks h;
        // Used by translate: it records the template's system prompt and the language, then
        // answers "T:" plus the text, or fails with message "down". The prefix tells a test which
        // hook produced a result.
        h.format = [this](const QString& text, const FormatTemplate& t, const std::optional<QString>& lang,
                          const CancellationToken& cancel) {
            if (beforeService)
                beforeService(cancel);
            QMutexLocker lock(&mutex);
            formatPrompts << t.systemPrompt;
            formatLanguages << lang;
            return fail ? FormattingResult{std::nullopt, {failure, QStringLiteral("down")}}
                        : FormattingResult{QStringLiteral("T:") + text, {}};
        };
        // Used by rewrite and summarize: it answers "C:" plus the text, or fails with message
        // "HTTP 500: x".
        h.callClaude = [this](const QString& prompt, const QString& text, const CancellationToken& cancel) {
            if (beforeService)
                beforeService(cancel);
            QMutexLocker lock(&mutex);
            claudePrompts << prompt;
            return fail ? FormattingResult{std::nullopt, {failure, QStringLiteral("HTTP 500: x")}}
                        : FormattingResult{QStringLiteral("C:") + text, {}};
        };
        h.correctWithoutLanguage = [](const QString& text) { return QString(text).replace("wendrah", "Wendra"); };
        h.outputLanguage = [this] { return outputLanguage; };
        h.dictionaryEnabled = [this] { return dictionaryEnabled; };
        h.clipboardText = [this] { return clipboard; };
        h.pointerPosition = [] { return QPoint(100, 200); };
        // Only the popup's name is recorded; the position is ignored.
        h.showPopup = [this](QPoint, const QString& name) { popups << name; };
        return h;
    }
};

}  // namespace

class TestChordActions : public QObject {
    Q_OBJECT
private slots:
    void resultsAndPrompts_data()
    {
        QTest::addColumn<ChordAction>("action");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<int>("failure");     // FormattingError::Kind
        QTest::addColumn<QString>("result");  // empty: none, the message instead
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("needsSettings");
        QTest::addColumn<QString>("prompt");  // sent to the service, empty when none
        using Kind = FormattingError::Kind;
        const QString rewrite = QStringLiteral(
            "Clean up the grammar, remove filler words, fix punctuation. Return only the cleaned text:\n\n{{transcript}}");
        const QString summarize = QStringLiteral("Summarize concisely in 1-3 sentences:\n\n{{transcript}}");
        const QString translate = QStringLiteral("Translate to German: {{transcript}}");
        // With the pair {"auto","de"} passed at the call below, "auto" names no source, so the
        // prompt has no "from" part and reads "Translate to German".
        QTest::newRow("translate") << ChordAction::translate << false << 0 << "T:i use wendrah" << QString() << false
                                   << translate;
        QTest::newRow("translate, service unreachable")
            << ChordAction::translate << true << int(Kind::transport) << QString()
            << "Translate failed: could not reach the server (down)." << false << translate;
        QTest::newRow("translate, no service set")
            << ChordAction::translate << true << int(Kind::notConfigured) << QString() << "down" << true << translate;
        QTest::newRow("rewrite") << ChordAction::rewrite << false << 0 << "C:i use wendrah" << QString() << false << rewrite;
        QTest::newRow("rewrite, service error")
            << ChordAction::rewrite << true << int(Kind::inferenceFailed) << QString()
            << "Rewrite failed: the formatting model answered with an error (HTTP 500: x)." << false << rewrite;
        QTest::newRow("summarize") << ChordAction::summarize << false << 0 << "C:i use wendrah" << QString() << false
                                   << summarize;
        QTest::newRow("summarize, unsafe address") << ChordAction::summarize << true << int(Kind::unsafeAddress)
                                                   << QString() << "HTTP 500: x" << true << summarize;
        // transcribe sends nothing and returns only a hint message.
        QTest::newRow("transcribe never calls a service") << ChordAction::transcribe << false << 0 << QString()
                                                          << "Hold spacebar to transcribe..." << false << QString();
        QTest::newRow("dictionary runs locally") << ChordAction::dictionary << false << 0 << "i use Wendra" << QString()
                                                 << false << QString();
    }
    void resultsAndPrompts()
    {
        QFETCH(ChordAction, action);
        QFETCH(bool, fail);
        QFETCH(int, failure);
        QFETCH(QString, result);
        QFETCH(QString, message);
        QFETCH(bool, needsSettings);
        QFETCH(QString, prompt);
        Calls calls;
        calls.fail = fail;
        calls.failure = FormattingError::Kind(failure);
        const ChordOutcome outcome = ChordActionRunner::processChordAction(action, QStringLiteral("i use wendrah"),
                                                                           {QStringLiteral("auto"), QStringLiteral("de")},
                                                                           calls.hooks());
        // An empty expected result stands for std::nullopt.
        QCOMPARE(outcome.result, result.isEmpty() ? std::nullopt : std::optional<QString>(result));
        QCOMPARE(outcome.message, message);
        QCOMPARE(outcome.needsSettings, needsSettings);
        // Both recorded lists are joined, so exactly one prompt must have gone to whichever
        // service the action uses, or none at all.
        const QStringList sent = calls.formatPrompts + calls.claudePrompts;
        QCOMPARE(sent, prompt.isEmpty() ? QStringList() : QStringList{prompt});
        // Only translate goes through format() and so gets the language line.
        if (action == ChordAction::translate)
            QCOMPARE(calls.formatLanguages, QList<std::optional<QString>>{QStringLiteral("de")});
    }

    // Translate starts with the output language; "Auto-detect" names no
    // target, so the popup asks for one and nothing is sent until it is
    // picked. The From and To pickers translate the same text again.
    void translateUsesThePopupsLanguages()
    {
        Calls calls;
        // "auto" as the output language names no target, so the runner must stop and ask for one.
        calls.outputLanguage = QStringLiteral("auto");
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), 1);
        bindings::bindChordPopup(runner, popup);
        // The action travels in the payload as a QVariant holding ChordAction; the text comes from
        // the clipboard default, "copied text".
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::translate)}});
        QTRY_COMPARE(popup.message(), ChordActionRunner::chooseTargetLanguage);
        QCOMPARE(popup.targetLanguage(), QString());
        QVERIFY(!popup.isProcessing());
        QVERIFY(!popup.hasResult());
        QVERIFY(calls.formatPrompts.isEmpty());

        QSignalSpy done(&runner, &ChordActionRunner::resultReady);
        // Picking French resumes the action: the prompt becomes "Translate to French" and the
        // language sent is "fr".
        popup.chooseTargetLanguage(QStringLiteral("fr"));
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(popup.resultText(), QStringLiteral("T:copied text"));
        // A new source translates the same text again with the French target kept, so resultReady
        // fires a second time and the prompt names both languages.
        popup.chooseSourceLanguage(QStringLiteral("es"));
        QTRY_COMPARE(done.size(), 2);
        QCOMPARE(calls.formatPrompts, (QStringList{QStringLiteral("Translate to French: {{transcript}}"),
                                                   QStringLiteral("Translate from Spanish to French: {{transcript}}")}));
        QCOMPARE(calls.formatLanguages, (QList<std::optional<QString>>{QStringLiteral("fr"), QStringLiteral("fr")}));
    }

    // The dictionary's Enabled switch applies to the chord action too.
    void dictionaryActionFollowsTheSwitch()
    {
        Calls calls;
        // Off, the action yields the dictionaryOff message with needsSettings and no result;
        // switched on at the second chord, the correction comes through.
        calls.dictionaryEnabled = false;
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), 1);
        bindings::bindChordPopup(runner, popup);
        calls.clipboard = QStringLiteral("i use wendrah");
        QSignalSpy done(&runner, &ChordActionRunner::resultReady);
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::dictionary)}});
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(popup.message(), ChordActionRunner::dictionaryOff);
        QVERIFY(popup.messageNeedsSettings());
        QVERIFY(!popup.hasResult());
        calls.dictionaryEnabled = true;
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::dictionary)}});
        QTRY_COMPARE(done.size(), 2);
        QCOMPARE(popup.resultText(), QStringLiteral("i use Wendra"));
    }

    // Quitting while an action waits for the main thread (the service
    // address is read there) or for the service must not deadlock.
    void quittingWhileAnActionRuns_data()
    {
        QTest::addColumn<bool>("waitsForMainThread");
        QTest::newRow("waiting for the main thread") << true;
        QTest::newRow("waiting for the service") << false;
    }
    void quittingWhileAnActionRuns()
    {
        QFETCH(bool, waitsForMainThread);
        Calls calls;
        QSemaphore reached;
        // The hook releases reached, then blocks either in onMainThread, which needs the main
        // thread to serve it, or until its token is cancelled.
        calls.beforeService = [&](const CancellationToken& cancel) {
            reached.release();
            if (waitsForMainThread)
                onMainThread([] { return QStringLiteral("https://format.example.com"); });
            else
                while (!cancel.isCancelled())
                    QThread::msleep(2);
        };
        ChordPopupViewModel popup;
        // Allocated on the heap so it can be deleted while its worker is blocked, as quitting
        // would do.
        auto* runner = new ChordActionRunner(calls.hooks(), 1);
        bindings::bindChordPopup(*runner, popup);
        runner->handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::rewrite)}});
        QDeadlineTimer deadline(5000);
        // Events are served only until the hook is reached; after that the main thread serves
        // none, so a worker waiting in onMainThread stays blocked until the destructor runs.
        while (!reached.tryAcquire(1, 1) && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(!deadline.hasExpired());
        // Gives the worker time to enter its blocking wait before the destructor starts.
        QThread::msleep(50);
        QSemaphore destroyed;
        // If delete has not returned within 10 s, qFatal aborts with a message instead of letting
        // the test hang.
        std::unique_ptr<QThread> watchdog(QThread::create([&] {
            if (!destroyed.tryAcquire(1, 10000))
                qFatal("The chord runner's destructor did not return: deadlock");
        }));
        watchdog->start();
        delete runner;
        destroyed.release();
        watchdog->wait();
        QTest::qWait(50);
        // After destruction, nothing the abandoned worker produced may reach the popup.
        QVERIFY(!popup.hasResult());
    }

    // Dismissing the popup (Escape, a click outside, its close button)
    // cancels the request it waits for; its late end shows nothing.
    void dismissingThePopupCancelsTheRequest()
    {
        Calls calls;
        QSemaphore reached;
        std::atomic_bool sawCancel{false};
        calls.beforeService = [&](const CancellationToken& cancel) {
            reached.release();
            QDeadlineTimer limit(10000);
            // The 10 s limit ends the hook if cancellation never arrives, so a failing test still
            // finishes.
            while (!cancel.isCancelled() && !limit.hasExpired())
                QThread::msleep(2);
            sawCancel = cancel.isCancelled();
        };
        calls.fail = true;
        // Once cancelled, the hooks return a cancelled error; the test expects this to leave the
        // popup without a message, unlike other failures.
        calls.failure = FormattingError::Kind::cancelled;
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), 1);
        bindings::bindChordPopup(runner, popup);
        QSignalSpy done(&runner, &ChordActionRunner::resultReady);
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::rewrite)}});
        QDeadlineTimer deadline(5000);
        while (!reached.tryAcquire(1, 1) && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(!deadline.hasExpired());
        QVERIFY(popup.isProcessing());
        QElapsedTimer clock;
        clock.start();
        popup.dismiss();
        // The token must see the cancellation within a second of dismiss().
        QTRY_VERIFY_WITH_TIMEOUT(sawCancel.load(), 1000);
        QVERIFY(clock.elapsed() < 1000);
        QTest::qWait(50);
        // A cancelled request emits no resultReady, even though its hook returned.
        QCOMPARE(done.size(), 0);
        QVERIFY(popup.message().isEmpty());
        QVERIFY(!popup.isProcessing());
    }

    // A result is shown, copied and pasted without control characters
    // (newline and tab stay).
    void resultsLoseControlCharacters()
    {
        Calls calls;
        const ChordOutcome outcome = ChordActionRunner::processChordAction(
            ChordAction::summarize, QStringLiteral("a\u001b[2Jb\rc\td\u0000"), {}, calls.hooks());
        QCOMPARE(outcome.result, std::optional<QString>(QStringLiteral("C:a[2Jb\nc\td")));
    }

    void notificationShowsPopupThenResult()
    {
        Calls calls;
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), 10);
        bindings::bindChordPopup(runner, popup);
        QSignalSpy done(&runner, &ChordActionRunner::resultReady);
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::summarize)}});
        QVERIFY(calls.popups.isEmpty());  // waits for the copy to finish first
        QTRY_COMPARE(calls.popups, QStringList{QStringLiteral("Summarize")});
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(popup.resultText(), QStringLiteral("C:copied text"));
        QVERIFY(!popup.isProcessing());
        QVERIFY(popup.hasResult());
    }

    void ignoredPayloadsAndEmptyClipboard()
    {
        Calls calls;
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), 1);
        bindings::bindChordPopup(runner, popup);
        // An empty payload, and payloads holding strings rather than a ChordAction (even
        // "translate"), must all be ignored.
        runner.handleChordAction({});
        runner.handleChordAction({{Notifications::actionKey, QStringLiteral("translate")}});
        runner.handleChordAction({{Notifications::actionKey, QStringLiteral("T")}});
        // An empty clipboard and a missing one (nullopt at the next step) both stop translate
        // before any popup or request.
        calls.clipboard = QString();
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::translate)}});
        calls.clipboard = std::nullopt;
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::translate)}});
        // Waits 50 ms so any asynchronous work gets its chance to run before the test asserts that
        // nothing happened.
        QTest::qWait(50);
        QVERIFY(calls.popups.isEmpty());
        QVERIFY(calls.formatPrompts.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChordActions)
#include "tst_ChordActions.moc"
