/*
 * Checks AppState's mapping to raw strings and status texts, the parse back from raw strings, the
 * order of allCases, and the fixed notification names. It then checks how NotificationCenter
 * delivers posts. Handlers run on a later turn of the event loop, on the test's own thread, and
 * only while their context object is alive, so those tests post first and then wait with QTRY
 * macros or qWait. Each test builds its own center and context, so the tests share no state.
 */
#include "core/AppState.h"
#include "core/NotificationCenter.h"

#include <QtTest>

class TestAppState : public QObject {
    Q_OBJECT
private slots:
    void casesMapToRawValueAndStatusText_data()
    {
        QTest::addColumn<AppState>("state");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("status");
        QTest::newRow("idle") << AppState::idle << "idle" << "Ready";
        QTest::newRow("pending") << AppState::pending << "pending" << QString::fromUtf8("Hold spacebar\u2026");
        QTest::newRow("recording") << AppState::recording << "recording" << QString::fromUtf8("Listening\u2026");
        QTest::newRow("transcribing") << AppState::transcribing << "transcribing" << QString::fromUtf8("Transcribing\u2026");
        QTest::newRow("formatting") << AppState::formatting << "formatting" << QString::fromUtf8("Formatting\u2026");
        QTest::newRow("injecting") << AppState::injecting << "injecting" << QString::fromUtf8("Inserting text\u2026");
    }
    void casesMapToRawValueAndStatusText()
    {
        QFETCH(AppState, state);
        QFETCH(QString, raw);
        QFETCH(QString, status);
        QCOMPARE(AppStates::rawValue(state), raw);
        QCOMPARE(AppStates::statusText(state), status);
        // Parsing the raw string must give back the same case, so rawValue and fromRawValue stay
        // inverse for every row.
        QCOMPARE(AppStates::fromRawValue(raw), std::optional<AppState>(state));
        // The ellipsis is one character, never three full stops.
        QVERIFY(!AppStates::statusText(state).contains(QLatin1String("...")));
    }

    void unknownRawValuesYieldNoState()
    {
        // Matching is exact: a different case ("Recording", "IDLE"), a leading space or an empty
        // string all yield no state, and qPrintable puts the failing input in the message.
        for (const QString& raw : {QStringLiteral("Recording"), QString(), QStringLiteral(" idle"), QStringLiteral("IDLE")})
            QVERIFY2(!AppStates::fromRawValue(raw).has_value(), qPrintable(raw));
    }

    void allCasesInPipelineOrder()
    {
        const QList<AppState> expected{AppState::idle,         AppState::pending,    AppState::recording,
                                       AppState::transcribing, AppState::formatting, AppState::injecting};
        // The comparison checks order and count together, so a state added or moved anywhere fails
        // here.
        QCOMPARE(AppStates::allCases(), expected);
    }

    void notificationNames()
    {
        QCOMPARE(Notifications::startRecording, QStringLiteral("wendraStartRecording"));
        QCOMPARE(Notifications::stopRecording, QStringLiteral("wendraStopRecording"));
        QCOMPARE(Notifications::cancelPipeline, QStringLiteral("wendraCancelPipeline"));
        QCOMPARE(Notifications::openSettings, QStringLiteral("wendraOpenSettings"));
        QCOMPARE(Notifications::chordTriggered, QStringLiteral("wendraChordTriggered"));
    }

    // A handler runs on a later turn of the event loop than the post, so it
    // sees a state change that was queued before the post.
    void handlerRunsAfterStateChangeQueuedBeforePost()
    {
        NotificationCenter center;
        QObject context;
        AppState state = AppState::recording;
        QList<AppState> seen;
        center.addObserver(Notifications::stopRecording, &context, [&](const QVariantMap&) { seen << state; });
        // This call is queued on the same event queue before the post, so it runs before the
        // handler's delivery and the handler reads transcribing, not recording.
        QMetaObject::invokeMethod(&context, [&] { state = AppState::transcribing; }, Qt::QueuedConnection);
        center.post(Notifications::stopRecording);
        QVERIFY(seen.isEmpty());  // never synchronous
        // QTRY_COMPARE spins the event loop until the queued handler has run exactly once.
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first(), AppState::transcribing);
    }

    void observersGetOnlyTheirNameAndThePayload()
    {
        NotificationCenter center;
        QObject context;
        QStringList got;
        center.addObserver(Notifications::chordTriggered, &context,
                           [&](const QVariantMap& info) { got << info.value(Notifications::actionKey).toString(); });
        // Nobody observes openSettings here; if the post reached the chordTriggered handler, got
        // would gain an empty string and the comparison would fail.
        center.post(Notifications::openSettings);
        center.post(Notifications::chordTriggered, {{Notifications::actionKey, QStringLiteral("T")}});
        QTRY_COMPARE(got, QStringList{QStringLiteral("T")});
    }

    void postFromWorkerThreadIsDeliveredOnMainThread()
    {
        NotificationCenter center;
        QObject context;
        QThread* deliveredOn = nullptr;
        center.addObserver(Notifications::cancelPipeline, &context, [&](const QVariantMap&) { deliveredOn = QThread::currentThread(); });
        // The post is made on a worker thread, yet the handler must still run on the thread that
        // owns context.
        std::unique_ptr<QThread> worker(QThread::create([&] { center.post(Notifications::cancelPipeline); }));
        worker->start();
        worker->wait();
        // wait() only guarantees the post was made; delivery comes later through the event loop,
        // hence the retrying check.
        QTRY_VERIFY(deliveredOn != nullptr);
        QCOMPARE(deliveredOn, QThread::currentThread());
    }

    void destroyedContextDropsItsHandler()
    {
        NotificationCenter center;
        int calls = 0;
        {
            QObject context;
            center.addObserver(Notifications::openSettings, &context, [&](const QVariantMap&) { ++calls; });
            center.post(Notifications::openSettings);
        }  // destroyed before the queued delivery
        // Events are processed for 20 ms so a still-queued delivery gets its chance to run; calls
        // staying 0 shows the handler went away with its context.
        QTest::qWait(20);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_AppState.moc"
