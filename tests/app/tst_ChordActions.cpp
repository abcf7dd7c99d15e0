#include "app/ChordActions.h"
#include "app/NotificationCenter.h"
#include "ui/models/ChordPopupViewModel.h"

#include <QMutex>
#include <QtTest>

namespace {

struct Calls {
    QMutex mutex;
    QStringList formatPrompts;
    QList<std::optional<QString>> formatLanguages;
    QStringList claudePrompts;
    QStringList popups;
    bool fail = false;
    std::optional<QString> clipboard = QStringLiteral("copied text");

    ChordHooks hooks()
    {
        ChordHooks h;
        h.format = [this](const QString& text, const FormatTemplate& t, const std::optional<QString>& lang, const CancellationToken&) {
            QMutexLocker lock(&mutex);
            formatPrompts << t.systemPrompt;
            formatLanguages << lang;
            return fail ? FormattingResult{std::nullopt, {FormattingError::Kind::transport, QStringLiteral("down")}}
                        : FormattingResult{QStringLiteral("T:") + text, {}};
        };
        h.callClaude = [this](const QString& prompt, const QString& text, const CancellationToken&) {
            QMutexLocker lock(&mutex);
            claudePrompts << prompt;
            return fail ? FormattingResult{std::nullopt, {FormattingError::Kind::inferenceFailed, QStringLiteral("HTTP 500: x")}}
                        : FormattingResult{QStringLiteral("C:") + text, {}};
        };
        h.correctWithoutLanguage = [](const QString& text) { return QString(text).replace("wendrah", "Wendra"); };
        h.outputLanguage = [] { return QStringLiteral("de"); };
        h.clipboardText = [this] { return clipboard; };
        h.pointerPosition = [] { return QPoint(100, 200); };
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
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("prompt");  // sent to the service, empty when none
        const QString rewrite = QStringLiteral(
            "Clean up the grammar, remove filler words, fix punctuation. Return only the cleaned text:\n\n{{transcript}}");
        const QString summarize = QStringLiteral("Summarize concisely in 1-3 sentences:\n\n{{transcript}}");
        QTest::newRow("translate") << ChordAction::translate << false << "T:i use wendrah" << "Translate to de: {{transcript}}";
        QTest::newRow("translate fails") << ChordAction::translate << true
                                         << QString::fromUtf8("Formatting failed \u2014 check your internet connection.")
                                         << "Translate to de: {{transcript}}";
        QTest::newRow("rewrite") << ChordAction::rewrite << false << "C:i use wendrah" << rewrite;
        QTest::newRow("rewrite fails") << ChordAction::rewrite << true << "Formatting failed." << rewrite;
        QTest::newRow("summarize") << ChordAction::summarize << false << "C:i use wendrah" << summarize;
        QTest::newRow("summarize fails") << ChordAction::summarize << true << "Formatting failed." << summarize;
        QTest::newRow("transcribe never calls a service") << ChordAction::transcribe << false
                                                          << "Hold spacebar to transcribe..." << QString();
        QTest::newRow("dictionary runs locally") << ChordAction::dictionary << false << "i use Wendra" << QString();
    }
    void resultsAndPrompts()
    {
        QFETCH(ChordAction, action);
        QFETCH(bool, fail);
        QFETCH(QString, result);
        QFETCH(QString, prompt);
        Calls calls;
        calls.fail = fail;
        QCOMPARE(ChordActionRunner::processChordAction(action, QStringLiteral("i use wendrah"), QStringLiteral("de"), calls.hooks()),
                 result);
        const QStringList sent = calls.formatPrompts + calls.claudePrompts;
        QCOMPARE(sent, prompt.isEmpty() ? QStringList() : QStringList{prompt});
        // Only translate goes through format() and so gets the language line.
        if (action == ChordAction::translate)
            QCOMPARE(calls.formatLanguages, QList<std::optional<QString>>{QStringLiteral("de")});
    }

    void notificationShowsPopupThenResult()
    {
        Calls calls;
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), &popup, 10);
        QSignalSpy done(&runner, &ChordActionRunner::resultReady);
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::summarize)}});
        QVERIFY(calls.popups.isEmpty());  // waits for the copy to finish first
        QTRY_COMPARE(calls.popups, QStringList{QStringLiteral("Summarize")});
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(popup.resultText(), QStringLiteral("C:copied text"));
        QVERIFY(!popup.isProcessing());
    }

    void ignoredPayloadsAndEmptyClipboard()
    {
        Calls calls;
        ChordPopupViewModel popup;
        ChordActionRunner runner(calls.hooks(), &popup, 1);
        runner.handleChordAction({});
        runner.handleChordAction({{Notifications::actionKey, QStringLiteral("translate")}});
        runner.handleChordAction({{Notifications::actionKey, QStringLiteral("T")}});
        calls.clipboard = QString();
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::translate)}});
        calls.clipboard = std::nullopt;
        runner.handleChordAction({{Notifications::actionKey, QVariant::fromValue(ChordAction::translate)}});
        QTest::qWait(50);
        QVERIFY(calls.popups.isEmpty());
        QVERIFY(calls.formatPrompts.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChordActions)
#include "tst_ChordActions.moc"
