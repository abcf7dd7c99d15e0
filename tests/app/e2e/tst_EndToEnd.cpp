// Dictation end to end: XTest holds the spacebar while real speech plays into
// the virtual microphone, the real wendra binary transcribes it with the
// tiny.en model and pastes it into a focused target window.
#include "output/FormatTemplate.h"
#include "platform/DesktopSupport.h"
#include "settings/KeyValueStore.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Reference for the JFK clip, already lower-case and without punctuation as words() produces it,
// so only word differences count.
const QString jfkReference = QStringLiteral(
    "and so my fellow americans ask not what your country can do for you ask what you can do for your country");

QStringList words(const QString& text)
{
    QString t = text.toLower();
    // Everything except a-z, apostrophe and space becomes a space, so "Country." equals "country"
    // and "don't" stays one word; digits are dropped as well.
    t.replace(QRegularExpression(QStringLiteral("[^a-z' ]")), QStringLiteral(" "));
    return t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word error rate by edit distance over words.
double wordErrorRate(const QString& reference, const QString& hypothesis)
{
    const QStringList r = words(reference), h = words(hypothesis);
    // d[i][j] is the fewest word insertions, deletions and substitutions that turn the first i
    // reference words into the first j hypothesis words.
    std::vector<std::vector<int>> d(size_t(r.size() + 1), std::vector<int>(size_t(h.size() + 1)));
    // Row and column zero: turning i words into none costs i deletions, and turning none into j
    // words costs j insertions.
    for (int i = 0; i <= r.size(); ++i)
        d[size_t(i)][0] = i;
    for (int j = 0; j <= h.size(); ++j)
        d[0][size_t(j)] = j;
    for (int i = 1; i <= r.size(); ++i)
        for (int j = 1; j <= h.size(); ++j)
            d[size_t(i)][size_t(j)] = std::min({d[size_t(i - 1)][size_t(j)] + 1, d[size_t(i)][size_t(j - 1)] + 1,
                                               d[size_t(i - 1)][size_t(j - 1)] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    // The divisor is the reference length, at least 1 so an empty reference cannot divide by zero.
    // For example, "ask not what" against "ask what" gives distance 1 and rate 1/3. An empty
    // hypothesis against the 22-word reference gives 1.0, and extra words can push the rate above
    // 1.
    return double(d[size_t(r.size())][size_t(h.size())]) / double(std::max<qsizetype>(1, r.size()));
}

QString wendraExecutable()
{
    // The binary is found through the build-tree path that WENDRA_BINARY_DIR supplies at compile
    // time.
    return QStringLiteral(WENDRA_BINARY_DIR "/src/app/main/wendra");
}

}  // namespace

// Runs one real wendra process per set of preferences and reuses it across test functions. The
// home directory is temporary and holds the settings, model and clips. A local HTTP server's URL
// is written as the formatting service.
class TestEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Answers every request with m_nextResponse as it is when the request arrives, so a test sets
    // that field before it triggers a call.
    std::unique_ptr<LocalHttpServer> m_server;
    LocalHttpServer::Response m_nextResponse;
    std::unique_ptr<QProcess> m_app;
    // Every line the app printed, with stdout and stderr merged and each line trimmed. The list is
    // cleared only when a new process starts, so a test that reuses the process counts lines
    // against a value taken before it acts.
    QStringList m_appLines;
    QString m_shortClip;

    // HOME and the XDG paths point into the temporary directory, so the app reads the preferences
    // and model written there. QT_QPA_PLATFORM is removed so the app does not inherit whatever
    // platform this test process was given.
    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // Writes the preferences as one compact JSON value under StoreKeys::userPreferences, in the
    // config file inside the temporary home.
    void writePreferences(const std::optional<QUuid>& formatId, const QJsonObject& extra = {})
    {
        // The sideloaded f16 file as it is: the expected texts are its own
        // (the automatic choice of weights is tested in tst_ModelVariants).
        QJsonObject prefs{{"hasCompletedOnboarding", true},
                          {"selectedLanguage", "en"},
                          {"outputLanguage", "auto"},
                          {"modelVariant", "f16"},
                          {"formattingServiceUrl", m_server->baseUrl()}};
        // The format id is written without braces and in upper case; without an id, no
        // selectedFormatId key is written at all.
        if (formatId)
            prefs.insert("selectedFormatId", formatId->toString(QUuid::WithoutBraces).toUpper());
        // Extra keys are inserted after the defaults, so they can replace any default,
        // modelVariant for example.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            prefs.insert(it.key(), it.value());
        KeyValueStore store(m_home.path() + QStringLiteral("/.config/Wendra/Wendra.conf"));
        // QVERIFY in a void helper returns only from the helper, but the failure is still recorded
        // for the running test.
        QVERIFY(store.setData(StoreKeys::userPreferences, QJsonDocument(prefs).toJson(QJsonDocument::Compact)));
    }

    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : m_appLines)
            if (line.startsWith(prefix))
                found << line;
        return found;
    }

    // The preferences the running process was started with; startApp compares them to decide
    // whether it must restart.
    std::optional<QUuid> m_runningFormatId;
    QJsonObject m_runningExtra;

    // Starts wendra with these preferences, or keeps the running one when it
    // already has them.
    bool startApp(const std::optional<QUuid>& formatId = std::nullopt, const QJsonObject& extra = {})
    {
        // Reuse needs a running process with the same format id and the same extra keys. Any
        // difference costs a new start and another wait of up to 60 s for readiness.
        if (m_app && m_app->state() == QProcess::Running && m_runningFormatId == formatId && m_runningExtra == extra)
            return true;
        stopApp();
        m_runningFormatId = formatId;
        m_runningExtra = extra;
        writePreferences(formatId, extra);
        // Lines from the previous process are dropped first, so any count taken later refers to
        // this process only.
        m_appLines.clear();
        m_app = std::make_unique<QProcess>();
        m_app->setProcessEnvironment(appEnvironment());
        m_app->setProcessChannelMode(QProcess::MergedChannels);
        // Only whole lines are taken; a partial line stays buffered until its newline arrives with
        // a later readyRead.
        connect(m_app.get(), &QProcess::readyRead, this, [this] {
            while (m_app->canReadLine())
                m_appLines << QString::fromUtf8(m_app->readLine()).trimmed();
        });
        m_app->start(wendraExecutable(), {});
        if (!m_app->waitForStarted(5000))
            return false;
        // Waits up to 60 s for the ready line and stops early if the process exits. On failure,
        // the whole console output is logged.
        QDeadlineTimer deadline(60000);
        while (linesStartingWith(QStringLiteral("[Wendra] Ready")).isEmpty() && !deadline.hasExpired() &&
               m_app->state() == QProcess::Running)
            QTest::qWait(50);
        if (linesStartingWith(QStringLiteral("[Wendra] Ready")).isEmpty())
            qWarning().noquote() << "wendra did not get ready:" << m_appLines.join('\n');
        return !linesStartingWith(QStringLiteral("[Wendra] Ready")).isEmpty();
    }

    void stopApp()
    {
        // Asks the process to terminate, kills it if it has not exited after 5 s, then waits
        // briefly again; the QProcess is destroyed in every case.
        if (m_app && m_app->state() != QProcess::NotRunning) {
            m_app->terminate();
            if (!m_app->waitForFinished(5000))
                m_app->kill();
            m_app->waitForFinished(2000);
        }
        m_app.reset();
    }

    // Holds the spacebar past the threshold, plays `clip` into the virtual
    // microphone, then lets go.
    void dictate(desktop::KeyboardDriver& keys, const QString& clip)
    {
        keys.press(QStringLiteral("spc"));
        QTest::qWait(800);  // long-press threshold (500 ms) and capture start
        QProcess play;
        // paplay sends the clip to the vsink sink, which is how the clip reaches the virtual
        // microphone.
        play.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), clip});
        QVERIFY(play.waitForStarted(5000));
        // Polls with qWait instead of blocking, so this process's event loop keeps running and
        // keeps serving the clipboard it owns.
        while (play.state() != QProcess::NotRunning)
            QTest::qWait(20);
        // A short tail after playback, so the last words are still captured before the key goes
        // up.
        QTest::qWait(300);
        keys.release(QStringLiteral("spc"));
    }

    // True once at least count lines start with prefix. Callers pass the count they took before
    // acting plus one, because the line list can span several tests that share this process.
    bool waitForLine(const QString& prefix, int count, int timeoutMs = 90000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (linesStartingWith(prefix).size() < count && !deadline.hasExpired())
            QTest::qWait(50);
        return linesStartingWith(prefix).size() >= count;
    }

    // Reads the clipboard with xclip in a separate process, as any other client would see it,
    // rather than through this process's own QClipboard.
    static QString clipboardText()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        xclip.waitForFinished(3000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    // This process owns the clipboard and serves it while the test's event
    // loop runs, like any application the user copied from.
    static void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); }

private slots:
    // Skips the whole case outside the test desktop or without the tiny.en model. Otherwise it
    // prepares the shared fixtures: the model, the HTTP server and a synthesized short clip.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WENDRA_TEST_DESKTOP"))
            QSKIP("needs the test desktop (scripts/with-desktop.sh)");
        const QString model = testenv::tinyModelPath();
        if (model.isEmpty())
            QSKIP("needs the converted tiny.en model (scripts/fetch-model.sh)");
        // The tiny model sideloaded as the active size.
        const QString folder = m_home.path() + QStringLiteral("/.local/share/Wendra/Models/openai_whisper-small");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(model, folder + QStringLiteral("/model.bin")));
        // The handler captures this, so m_nextResponse is read at every request rather than copied
        // once here.
        m_server = std::make_unique<LocalHttpServer>([this](const LocalHttpServer::Request&) { return m_nextResponse; });
        // A short spoken clip for the cases that are not about accuracy.
        m_shortClip = m_home.path() + QStringLiteral("/short.wav");
        // espeak-ng writes this phrase to a WAV file; the same phrase is the reference text for
        // the shorter tests.
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), m_shortClip, QStringLiteral("please send the report today")});
        QVERIFY(espeak.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(m_shortClip));
        QVERIFY(QFileInfo::exists(testenv::jfkWavPath()));
    }

    void cleanupTestCase() { stopApp(); }

    void dictationPastesTranscriptWithOneSpaceAndRestoresClipboard()
    {
        // This is the first slot, so it runs on a fresh process and home directory; that is why
        // the history count below must be 1.
        QVERIFY(startApp());
        desktop::TargetWindow target;
        QVERIFY(target.start());
        // Set before dictating so the test can check afterwards that the user's previous copy
        // comes back.
        setClipboard(QStringLiteral("previous copy"));
        desktop::KeyboardDriver keys;
        dictate(keys, testenv::jfkWavPath());
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] Dictation inserted"), 1), qPrintable(m_appLines.join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!target.text().isEmpty(), 5000);
        const QString text = target.text();
        // Exactly one trailing space: the paste ends in a single separator, neither none nor two.
        QVERIFY2(text.endsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1String("  ")), qPrintable(text));
        const double wer = wordErrorRate(jfkReference, text);
        qInfo("pasted: \"%s\" (WER %.2f)", qPrintable(text), wer);
        // A rate of at most 0.2 allows no more than 4 of the 22 reference words to be wrong.
        QVERIFY2(wer <= 0.2, qPrintable(text));
        QVERIFY(linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).first().endsWith(QLatin1String("1 in history")));
        // Retried for up to 3 s, because the old clipboard content is checked some time after the
        // paste.
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QStringLiteral("previous copy"), 3000);
    }

    void escapeDuringTranscriptionPastesNothing()
    {
        QVERIFY(startApp());
        // Counted before acting, because the reused process can already hold insert lines from
        // earlier tests.
        const auto insertedBefore = linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).size();
        desktop::TargetWindow target;
        QVERIFY(target.start());
        desktop::KeyboardDriver keys;
        dictate(keys, m_shortClip);
        keys.play(QStringLiteral("esc+ esc-"), 10);  // within the half-second tail
        QVERIFY(waitForLine(QStringLiteral("[Wendra] Dictation cancelled"), 1, 30000));
        // Waits 1.5 s after the cancel line, so that any paste still on its way would show up in
        // the window before the checks.
        QTest::qWait(1500);
        QCOMPARE(target.text(), QString());
        QCOMPARE(linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).size(), insertedBefore);
    }

    // The control path a Wayland key binding uses: wendra-cli ptt press and
    // release instead of the spacebar, the same dictation.
    void dictationDrivenByWendraCli()
    {
        QVERIFY(startApp());
        desktop::TargetWindow target;
        QVERIFY(target.start());
        // Runs wendra-cli to completion and returns its stdout and stderr, joined and trimmed, for
        // exact comparison.
        auto ptt = [](const QString& action) {
            QProcess cli;
            cli.start(QStringLiteral(WENDRA_BINARY_DIR "/src/cli/wendra-cli"), {QStringLiteral("ptt"), action});
            cli.waitForFinished(10000);
            return QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError()).trimmed();
        };
        const auto insertedBefore = linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).size();
        // The press must answer exactly "pending" and the release exactly "transcribing"; any
        // other reply fails the test.
        QCOMPARE(ptt(QStringLiteral("press")), QStringLiteral("pending"));
        QTest::qWait(800);  // long-press threshold (500 ms) and capture start
        QProcess play;
        play.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_shortClip});
        QVERIFY(play.waitForStarted(5000));
        while (play.state() != QProcess::NotRunning)
            QTest::qWait(20);
        QTest::qWait(300);
        QCOMPARE(ptt(QStringLiteral("release")), QStringLiteral("transcribing"));
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] Dictation inserted"), int(insertedBefore) + 1),
                 qPrintable(m_appLines.join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!target.text().isEmpty(), 5000);
        // A looser bound than the JFK test: 0.4 of five words allows two wrong words.
        QVERIFY2(wordErrorRate(QStringLiteral("please send the report today"), target.text()) <= 0.4,
                 qPrintable(target.text()));
    }

    // A template with a prompt goes to the formatting service; whatever goes
    // wrong there, the unformatted text is pasted.
    void formattingServiceAnswerOrRawText_data()
    {
        // Only the first row is a valid answer. The other rows are a server error, a success
        // status other than 200, a body that is not JSON, and JSON without a text field; each must
        // fall back to the raw transcript.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("formatted");
        QTest::newRow("answer pasted") << 200 << QByteArray(R"({"text":" Please send the report today. "})") << true;
        QTest::newRow("500") << 500 << QByteArray("down") << false;
        QTest::newRow("201") << 201 << QByteArray(R"({"text":"x"})") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false;
        QTest::newRow("no text") << 200 << QByteArray(R"({"result":"x"})") << false;
    }
    void formattingServiceAnswerOrRawText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, formatted);
        m_nextResponse = LocalHttpServer::Response{status, body};
        // The console lines checked below expect the built-in template at index 1 to be called
        // Clean and to carry a prompt.
        const FormatTemplate clean = FormatTemplate::builtinTemplates().at(1);
        // Exactly one new request must arrive even when the answer is rejected, so a failed answer
        // is not retried.
        const auto before = m_server->requests().size();
        // All rows use the same preferences, so only the first row can cause a restart; later rows
        // reuse the process.
        QVERIFY(startApp(clean.id));
        const auto insertedBefore = linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).size();
        const auto failuresBefore = linesStartingWith(QStringLiteral("[Wendra] Not formatted: \"Clean\" failed, inserting the text as dictated: ")).size();
        desktop::TargetWindow target;
        QVERIFY(target.start());
        desktop::KeyboardDriver keys;
        dictate(keys, m_shortClip);
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] Dictation inserted"), insertedBefore + 1), qPrintable(m_appLines.join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!target.text().isEmpty(), 5000);
        QCOMPARE(m_server->requests().size(), before + 1);
        const QJsonObject sent = QJsonDocument::fromJson(m_server->requests().last().body).object();
        QCOMPARE(sent.value("systemPrompt").toString(), clean.systemPrompt);  // outputLanguage auto: no language line
        QVERIFY2(wordErrorRate(QStringLiteral("please send the report today"), sent.value("transcript").toString()) <= 0.4,
                 qPrintable(sent.value("transcript").toString()));
        if (formatted) {
            // The expected paste drops the answer's leading space and ends in exactly one space.
            QCOMPARE(target.text(), QStringLiteral("Please send the report today. "));
        } else {
            // On failure, the paste is exactly the transcript that was sent plus one space, and
            // one more failure line is logged.
            QCOMPARE(target.text(), sent.value("transcript").toString() + QLatin1Char(' '));
            QCOMPARE(linesStartingWith(QStringLiteral("[Wendra] Not formatted: \"Clean\" failed, inserting the text as dictated: ")).size(), failuresBefore + 1);
        }
        // The console names the template only when it was applied.
        const QString inserted = linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).last();
        QVERIFY2(inserted.contains(formatted ? QLatin1String("format \"Clean\"")
                                             : QLatin1String("format \"Not formatted: Clean failed\"")),
                 qPrintable(inserted));
    }

    // The keyboard moves to another window while the dictation is being
    // formatted (the service answers after 4 s): nothing is typed into that
    // window, nor into the one the dictation started in; the text waits on
    // the clipboard, stays in the history, and the user is told on screen
    // (a notification server on the desktop's bus) in the console's words.
    void focusMovedBeforeThePasteLeavesTheTextOnTheClipboard()
    {
        desktop::NotificationServer notifications;
        QVERIFY(notifications.start());
        m_nextResponse = LocalHttpServer::Response{200, R"({"text":"Please send the report today."})"};
        // The 4 s delay holds the formatting answer back long enough for the test to open another
        // window before the paste.
        m_nextResponse.delayMs = 4000;
        const FormatTemplate clean = FormatTemplate::builtinTemplates().at(1);
        QVERIFY(startApp(clean.id));
        const auto requestsBefore = m_server->requests().size();
        const QString notice = QStringLiteral("Not pasted: the keyboard is no longer in the window where the "
                                              "dictation started. The text is on the clipboard: paste it with Ctrl+V.");
        const auto noticesBefore = linesStartingWith(QStringLiteral("[Wendra] ") + notice).size();
        desktop::TargetWindow started;
        QVERIFY(started.start());
        setClipboard(QStringLiteral("previous copy"));
        desktop::KeyboardDriver keys;
        dictate(keys, m_shortClip);
        // The transcript went to the formatting service: switch windows now.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() > requestsBefore, 30000);
        // Starting a second target window moves the keyboard away from the first one.
        desktop::TargetWindow other;
        QVERIFY(other.start());
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] ") + notice, int(noticesBefore) + 1, 30000),
                 qPrintable(m_appLines.join('\n')));
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] Dictation left on the clipboard: "), 1, 5000),
                 qPrintable(m_appLines.join('\n')));
        QVERIFY(linesStartingWith(QStringLiteral("[Wendra] Dictation left on the clipboard: ")).last().contains(
            QLatin1String("format \"Clean\"")));
        // The clipboard holds the formatted text with its separator, not the "previous copy" set
        // before dictating, because here the clipboard is not restored.
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QStringLiteral("Please send the report today. "), 3000);
        QTest::qWait(1000);  // a paste would have arrived by now
        QCOMPARE(other.text(), QString());
        QCOMPARE(started.text(), QString());
        QCOMPARE(clipboardText(), QStringLiteral("Please send the report today. "));  // and it stays there
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown().isEmpty(), 5000);
        QCOMPARE(notifications.shown().last().value("body").toString(), notice);
        // Resets the delay so later tests get immediate answers. It runs only if every check above
        // passed, since a failed check returns early.
        m_nextResponse.delayMs = 0;
    }

    // Clean with the language model on this computer (the real test model):
    // the dictation is formatted in-process and nothing is sent anywhere.
    void dictationFormattedOnThisComputer()
    {
        // A missing model fails this test instead of skipping it.
        const QString model = testenv::testLanguageModelPath();
        if (model.isEmpty())
            QFAIL("no test language model: run scripts/fetch-llm.sh (or set WENDRA_TEST_LLM)");
        const FormatTemplate clean = FormatTemplate::builtinTemplates().at(1);
        // The extra keys differ from the previous test's, so startApp restarts the process with
        // local formatting.
        QVERIFY(startApp(clean.id, QJsonObject{{"formattingProvider", "local"}, {"localFormattingModel", model}}));
        const auto before = m_server->requests().size();
        const auto insertedBefore = linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).size();
        desktop::TargetWindow target;
        QVERIFY(target.start());
        desktop::KeyboardDriver keys;
        dictate(keys, m_shortClip);
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] Dictation inserted"), insertedBefore + 1, 60000),
                 qPrintable(m_appLines.join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(!target.text().trimmed().isEmpty(), 5000);
        const QString inserted = linesStartingWith(QStringLiteral("[Wendra] Dictation inserted")).last();
        QVERIFY2(inserted.contains(QLatin1String("format \"Clean\"")), qPrintable(m_appLines.join('\n')));
        // No new request reached the HTTP server, so its URL was never used.
        QCOMPARE(m_server->requests().size(), before);
    }

    void chordSummarizesTheSelection()
    {
        m_nextResponse = LocalHttpServer::Response{200, R"({"text":"A short summary."})"};
        QVERIFY(startApp());
        desktop::TargetWindow target;
        QVERIFY(target.start(QStringLiteral("the long text to summarize"), true));
        const auto before = m_server->requests().size();
        desktop::KeyboardDriver keys;
        // Ctrl+C followed by S, with 30 ms between key events, is the chord that runs Summarize.
        keys.play(QStringLiteral("ctrl+ c+ c- ctrl- s+ s-"), 30);
        // 16 characters is the length of "A short summary.", so this line shows the service answer
        // was taken whole.
        QVERIFY2(waitForLine(QStringLiteral("[Wendra] Chord action Summarize finished: 16 characters"), 1, 30000),
                 qPrintable(m_appLines.join('\n')));
        QCOMPARE(m_server->requests().size(), before + 1);
        const QJsonObject sent = QJsonDocument::fromJson(m_server->requests().last().body).object();
        QCOMPARE(sent.value("transcript").toString(), QStringLiteral("the long text to summarize"));
        QCOMPARE(sent.value("systemPrompt").toString(), QStringLiteral("Summarize concisely in 1-3 sentences:\n\n{{transcript}}"));
        QCOMPARE(target.text(), QStringLiteral("the long text to summarize"));  // S never reached it
        // The popup shows the summary with "[R] Replace": R pastes it over the
        // selection, and no "r" reaches the window.
        QTest::qWait(300);
        keys.play(QStringLiteral("r+ r-"), 30);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("A short summary."), 10000);
        // Checks again after half a second, so a late extra "r" in the window would still be
        // caught.
        QTest::qWait(500);
        QCOMPARE(target.text(), QStringLiteral("A short summary."));
        // The popup is gone and R is the window's again.
        keys.play(QStringLiteral("r+ r-"), 30);
        QTRY_COMPARE(target.text(), QStringLiteral("A short summary.r"));
    }
};

// QTEST_MAIN creates the application object that setClipboard needs and runs the slots in
// declaration order, which the first test's history count of 1 relies on.
QTEST_MAIN(TestEndToEnd)
#include "tst_EndToEnd.moc"
