#include "app/ChordActions.h"
#include "app/DictationPipeline.h"
#include "core/NotificationCenter.h"
#include "app/services/ServiceHooks.h"
#include "core/DictationSession.h"
#include "core/MainThread.h"
#include "llm/TextFormatting.h"
#include "output/FormatTemplate.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>
#include <QtTest>

// The pipeline's hooks over the shared services (dictionary, preferences,
// formatting providers), with the speech engine and the desktop faked.
class TestServiceHooks : public QObject {
    Q_OBJECT
    testenv::IsolatedHome m_home;

private slots:
    // A dictation's worker takes the dictionary's entries and the formatting
    // provider with it when it starts: from the release to the paste it never
    // waits for the main thread, and what it pastes is corrected and formatted
    // by the settings of the moment it started.
    void aDictationNeverWaitsForTheMainThread()
    {
        QStringList sentTranscripts;
        LocalHttpServer server([&](const LocalHttpServer::Request& request) {
            const QString transcript =
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("transcript")).toString();
            sentTranscripts << transcript;
            const QJsonObject answer{{QStringLiteral("text"), QStringLiteral("Formatted: ") + transcript}};
            return LocalHttpServer::Response{200, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
        });
        UserPreferences& prefs = UserPreferences::shared();
        prefs.setFormattingProvider(QStringLiteral("service"));
        prefs.setFormattingServiceUrl(server.baseUrl());
        prefs.setSelectedFormatId(FormatTemplate::builtinTemplates().at(1).id);  // Clean
        prefs.setDictionaryEnabled(true);
        DictionaryService::shared().setEntries({DictionaryEntry::make(QStringLiteral("wendra"), QStringLiteral("Wendra"))});

        DictationHooks hooks = ServiceHooks::dictation();
        std::vector<float> buffer(24000);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = (i / 1600) % 2 ? 0.1f : 0.01f;  // rises and falls like speech
        hooks.startCapture = [] {};
        hooks.stopCapture = [&] { return buffer; };
        hooks.snapshot = [&] { return buffer; };
        hooks.transcribe = [](const std::vector<float>&, const TranscriptionRequest&, const CancellationToken&) {
            return TranscriptionOutcome{QStringLiteral("i dictate with wendra"), {}, {}};
        };
        // The settings change right after the worker has taken what it needs:
        // that change does not reach the dictation under way.
        hooks.holdForWorker = [&prefs, hold = hooks.holdForWorker](DictationHooks& worker, const DictationChoices& choices) {
            hold(worker, choices);
            prefs.setFormattingServiceUrl(QString());
            DictionaryService::shared().setEntries({});
        };
        QStringList injected;
        hooks.inject = [&](const QString& text) { injected << text; };
        hooks.addHistory = [](const QString&, const QString&) {};
        DictationSession session;
        DictationPipeline pipeline(hooks, session, {.liveIntervalMs = 1000000, .levelIntervalMs = 1000000, .tailMs = 20});
        QSignalSpy finished(&session, &DictationSession::finished);

        const quint64 waitsBefore = mainthread::workerWaitCount();
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(mainthread::workerWaitCount(), waitsBefore);
        QCOMPARE(sentTranscripts, QStringList{QStringLiteral("i dictate with Wendra")});
        QCOMPARE(injected, QStringList{QStringLiteral("Formatted: i dictate with Wendra ")});

        // The count is not idle: the settings read through the formatting
        // entry point from a worker (the way a dictation's worker once did)
        // each wait for the main thread.
        prefs.setFormattingServiceUrl(server.baseUrl());
        const quint64 waitsBeforeLive = mainthread::workerWaitCount();
        QFuture<FormattingResult> live = QtConcurrent::run([] {
            return textformatting::format(QStringLiteral("x"), FormatTemplate::builtinTemplates().at(1), std::nullopt);
        });
        QTRY_VERIFY_WITH_TIMEOUT(live.isFinished(), 10000);
        QVERIFY(live.result().ok());
        QVERIFY(mainthread::workerWaitCount() > waitsBeforeLive);
    }

    // A chord action's worker likewise: it takes the provider (or the
    // dictionary's entries) with it and never waits for the main thread;
    // settings changed after the start do not reach it.
    void aChordActionNeverWaitsForTheMainThread_data()
    {
        QTest::addColumn<ChordAction>("action");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("requests");
        QTest::newRow("translate (a format call)") << ChordAction::translate << QStringLiteral("Answered") << 1;
        QTest::newRow("rewrite (a direct call)") << ChordAction::rewrite << QStringLiteral("Answered") << 1;
        QTest::newRow("dictionary") << ChordAction::dictionary << QStringLiteral("i copy from Wendra") << 0;
    }
    void aChordActionNeverWaitsForTheMainThread()
    {
        QFETCH(ChordAction, action);
        QFETCH(QString, result);
        QFETCH(int, requests);
        int received = 0;
        LocalHttpServer server([&](const LocalHttpServer::Request&) {
            ++received;
            const QJsonObject answer{{QStringLiteral("text"), QStringLiteral("Answered")}};
            return LocalHttpServer::Response{200, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
        });
        UserPreferences& prefs = UserPreferences::shared();
        prefs.setFormattingProvider(QStringLiteral("service"));
        prefs.setFormattingServiceUrl(server.baseUrl());
        prefs.setOutputLanguage(QStringLiteral("de"));
        prefs.setDictionaryEnabled(true);
        DictionaryService::shared().setEntries({DictionaryEntry::make(QStringLiteral("wendra"), QStringLiteral("Wendra"))});

        ChordHooks hooks = ServiceHooks::chords();
        hooks.clipboardText = [] { return std::optional<QString>(QStringLiteral("i copy from wendra")); };
        hooks.holdForWorker = [&prefs, hold = hooks.holdForWorker](ChordHooks& worker, ChordAction started) {
            hold(worker, started);
            prefs.setFormattingServiceUrl(QString());
            DictionaryService::shared().setEntries({});
        };
        ChordActionRunner runner(hooks, 1);
        QSignalSpy done(&runner, &ChordActionRunner::resultReady);
        const quint64 waitsBefore = mainthread::workerWaitCount();
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(action)}});
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
        QCOMPARE(mainthread::workerWaitCount(), waitsBefore);
        QCOMPARE(done.first().at(1).value<ChordOutcome>().result, std::optional<QString>(result));
        QCOMPARE(received, requests);
    }
};

QTEST_GUILESS_MAIN(TestServiceHooks)
#include "tst_ServiceHooks.moc"
