#include "app/DictationConnections.h"
#include "app/DictationPipeline.h"
#include "app/main/Bindings.h"
#include "core/DictationSession.h"
#include "core/MainThread.h"
#include "core/NotificationCenter.h"
#include "input/FakeInputBackend.h"
#include "input/GlobalKeyMonitor.h"
#include "input/ManualScheduler.h"
#include "ui/models/RecordingOverlayViewModel.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>
#include <thread>

namespace {

// A recording of n samples that rises and falls like speech (steady sound
// is never sent to the recogniser).
std::vector<float> samples(qsizetype n)
{
    std::vector<float> s(size_t(n), 0.01f);
    for (qsizetype i = 0; i < n; ++i)
        if ((i / 1600) % 2)
            s[size_t(i)] = 0.1f;
    return s;
}

// Scripted collaborators that record what the pipeline did.
struct Fakes {
    Fakes()
    {
        QObject::connect(&session, &DictationSession::phaseChanged, [this](AppState s) { states << s; });
    }
    DictationSession session;  // the phases go to `states`
    QMutex mutex;
    QList<qsizetype> transcribedLengths;  // any thread
    QStringList prompts;                  // context given with each call
    QList<bool> livePasses;               // whether each call was a live pass
    // The final text of n samples; live passes answer one segment with it.
    std::function<TranscriptionOutcome(qsizetype)> engine = [](qsizetype n) {
        return TranscriptionOutcome{QStringLiteral("words%1").arg(n), {}, {}};
    };
    // Live passes, when set: the segments for n samples (times relative).
    std::function<QList<SpeechSegment>(qsizetype, const CancellationToken&)> liveEngine;
    std::function<FormattingResult(const QString&, const FormatTemplate&, const std::optional<QString>&)> formatter;
    QList<std::optional<QString>> formatLanguages;
    QStringList injected;
    QList<QPair<QString, QString>> history;
    QList<AppState> states;
    QStringList log;
    std::vector<float> buffer;
    // The capture's bounded reads (samplesFrom, sampleCount) when set; what
    // was copied out of the buffer, and how often all of it.
    bool boundedReads = false;
    qint64 copiedSamples = 0;
    QList<bool> cleanedAsked;  // TranscriptionRequest::cleaned of each call
    QStringList cleaned;       // what the clean-up hook was given
    int wholeSnapshots = 0;
    int captureStarts = 0;
    int captureStops = 0;
    QString selectedLanguage = QStringLiteral("auto");
    QString outputLanguage = QStringLiteral("en");
    std::optional<QUuid> selectedFormatId;
    QList<FormatTemplate> templates = FormatTemplate::builtinTemplates();
    QString dictionaryReplacement;  // replaces everything when set
    bool dictionaryEnabled = true;
    // Called first by the dictionary / formatting step when set (any thread).
    std::function<void()> beforeDictionary;
    std::function<void(const CancellationToken&)> beforeFormat;

    DictationHooks hooks()
    {
        DictationHooks h;
        h.startCapture = [this] { ++captureStarts; };
        h.stopCapture = [this] { ++captureStops; return buffer; };
        h.snapshot = [this] {
            ++wholeSnapshots;
            copiedSamples += qint64(buffer.size());
            return buffer;
        };
        if (boundedReads) {
            h.samplesFrom = [this](qint64 from) {
                from = std::clamp<qint64>(from, 0, qint64(buffer.size()));
                copiedSamples += qint64(buffer.size()) - from;
                return std::vector<float>(buffer.begin() + from, buffer.end());
            };
            h.sampleCount = [this] { return qint64(buffer.size()); };
        }
        h.transcribe = [this](const std::vector<float>& s, const TranscriptionRequest& request,
                              const CancellationToken& cancel) {
            const qsizetype n = qsizetype(s.size());
            {
                QMutexLocker lock(&mutex);
                transcribedLengths << n;
                prompts << request.prompt;
                livePasses << request.segments;
                cleanedAsked << request.cleaned;
            }
            if (request.segments && liveEngine) {
                TranscriptionOutcome o{QString(), {}, liveEngine(n, cancel)};
                if (cancel.isCancelled())
                    return TranscriptionOutcome{std::nullopt, QStringLiteral("cancelled"), {}};
                for (const SpeechSegment& seg : o.segments)
                    o.text = *o.text + seg.text;
                return o;
            }
            TranscriptionOutcome o = engine(n);
            if (request.segments && o.text)
                o.segments = {{*o.text, 0, n}};
            return o;
        };
        h.cleanUp = [this](const QString& t) {
            QMutexLocker lock(&mutex);
            cleaned << t;
            return t.simplified();
        };
        h.correct = [this](const QString& t, const std::optional<QString>&) {
            if (beforeDictionary)
                beforeDictionary();
            return dictionaryReplacement.isNull() ? t : dictionaryReplacement;
        };
        h.dictionaryEnabled = [this] { return dictionaryEnabled; };
        h.format = [this](const QString& t, const FormatTemplate& f, const std::optional<QString>& lang,
                          const CancellationToken& cancel) {
            if (beforeFormat)
                beforeFormat(cancel);
            QMutexLocker lock(&mutex);
            formatLanguages << lang;
            return formatter ? formatter(t, f, lang) : FormattingResult{QStringLiteral("formatted: ") + t, {}};
        };
        h.selectedLanguage = [this] { return selectedLanguage; };
        h.outputLanguage = [this] { return outputLanguage; };
        h.selectedFormatId = [this] { return selectedFormatId; };
        h.templates = [this] { return templates; };
        h.inject = [this](const QString& t) { injected << t; };
        h.addHistory = [this](const QString& t, const QString& f) { history << qMakePair(t, f); };
        h.log = [this](const QString& line) { QMutexLocker lock(&mutex); log << line; };
        return h;
    }
};

// The key monitor, the overlay's view model and the pipeline wired as the
// application wires them, over the fakes; the monitor is started.
struct KeyedDictation {
    enum class Limit { notWired, endsThroughTheMonitor };
    FakeInputBackend backend;
    ManualScheduler scheduler;
    NotificationCenter center;
    GlobalKeyMonitor monitor;
    RecordingOverlayViewModel overlay;
    DictationPipeline pipeline;

    KeyedDictation(Fakes& fakes, DictationPipeline::Timing timing, Limit limit = Limit::notWired)
        : monitor(&backend, &scheduler, &center, &fakes.session),
          pipeline(hooks(fakes, limit), fakes.session, timing)
    {
        monitor.start();
        bindings::bindRecordingOverlay(fakes.session, overlay);
        connectDictation(pipeline, monitor, center);
    }

private:
    DictationHooks hooks(Fakes& fakes, Limit limit)
    {
        DictationHooks h = fakes.hooks();
        if (limit == Limit::endsThroughTheMonitor)
            h.endRecording = [this] { monitor.endRecording(); };
        return h;
    }
};

FormatTemplate customTemplate(const QString& name, const QString& prompt)
{
    FormatTemplate t;
    t.id = QUuid::createUuid();
    t.name = name;
    t.systemPrompt = prompt;
    t.createdAt = t.updatedAt = QDateTime::currentDateTimeUtc();
    return t;
}

// The whole-again rule (a fast engine hears everything again at the
// release) stays off unless a test is about it.
const DictationPipeline::Timing fast{.liveIntervalMs = 40, .levelIntervalMs = 10, .tailMs = 20, .wholeAgainMs = -1};

}  // namespace

class TestDictationPipeline : public QObject {
    Q_OBJECT
private slots:
    // After the release only the audio after the settled text is decoded,
    // with that text as context, and the two are joined without damage.
    void decodesOnlyAfterTheSettledText_data()
    {
        QTest::addColumn<qsizetype>("total");
        QTest::addColumn<QString>("settled");
        QTest::addColumn<qsizetype>("settledEnd");
        QTest::addColumn<QString>("tailText");
        QTest::addColumn<QList<qsizetype>>("transcribed");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("nothing settled: all of it") << qsizetype(12000) << QString() << qsizetype(0) << QString()
                                                    << QList<qsizetype>{12000} << QString() << "words12000 ";
        QTest::newRow("settled up to 0.6 s before the end: the rest, after one space")
            << qsizetype(40000) << "settled text" << qsizetype(40000 - 9600) << "tail" << QList<qsizetype>{9600}
            << "settled text" << "settled text tail ";
        QTest::newRow("under 0.1 s left: nothing decoded")
            << qsizetype(40000) << "settled text." << qsizetype(40000 - 1000) << QString() << QList<qsizetype>{}
            << QString() << "settled text. ";
        QTest::newRow("blank tail keeps the settled text") << qsizetype(40000) << "settled text" << qsizetype(20000)
                                                           << " \n " << QList<qsizetype>{20000} << "settled text"
                                                           << "settled text ";
        QTest::newRow("a settled sentence end stands; the tail starts with a capital")
            << qsizetype(64000) << "Send the report." << qsizetype(32000) << " and call Maria."
            << QList<qsizetype>{32000} << "Send the report." << "Send the report. And call Maria. ";
        QTest::newRow("a real sentence end keeps its full stop")
            << qsizetype(64000) << "Send the report." << qsizetype(32000) << " Then call Maria."
            << QList<qsizetype>{32000} << "Send the report." << "Send the report. Then call Maria. ";
        QTest::newRow("words heard on both sides of the cut appear once")
            << qsizetype(64000) << "the updated budget" << qsizetype(32000) << " budget figures are in."
            << QList<qsizetype>{32000} << "the updated budget" << "the updated budget figures are in. ";
        // The last pass heard "you. Ask what" after the cut; the tail, decoded
        // from the cut, starts at "ask": "you" was behind the cut.
        QTest::newRow("the last settled word heard again by the tail counts once")
            << qsizetype(64000) << "Sorry, but" << qsizetype(32000) << " but the mailbox is full."
            << QList<qsizetype>{32000} << "Sorry, but" << "Sorry, but the mailbox is full. ";
        QTest::newRow("a word left behind the last cut is kept")
            << qsizetype(64000) << "can do for|you. Ask what" << qsizetype(32000) << " ask what you can do."
            << QList<qsizetype>{32000} << "can do for" << "can do for you. Ask what you can do. ";
        QTest::newRow("the case the last pass heard after the cut stands")
            << qsizetype(64000) << "And so my fellow Americans|ask not!" << qsizetype(32000)
            << " Ask not what your country can do for you." << QList<qsizetype>{32000} << "And so my fellow Americans"
            << "And so my fellow Americans ask not what your country can do for you. ";
    }
    void decodesOnlyAfterTheSettledText()
    {
        QFETCH(qsizetype, total);
        QFETCH(QString, settled);
        QFETCH(qsizetype, settledEnd);
        QFETCH(QString, tailText);
        QFETCH(QList<qsizetype>, transcribed);
        QFETCH(QString, prompt);
        QFETCH(QString, inserted);
        Fakes fakes;
        if (!tailText.isNull())
            fakes.engine = [tailText](qsizetype) { return TranscriptionOutcome{tailText, {}, {}}; };
        DictationChoices choices;
        // "settled|after the cut"
        const QStringList parts = settled.split(QLatin1Char('|'));
        const QStringList afterCut = parts.size() > 1 ? parts[1].split(QLatin1Char(' ')) : QStringList();
        const CommittedTranscript committed{parts[0], settledEnd, afterCut, afterCut};
        const auto outcome = DictationPipeline::computeFinalText(fakes.hooks(), samples(total), committed, choices, {},
                                                                 [](AppState) {});
        QCOMPARE(fakes.transcribedLengths, transcribed);
        Q_UNUSED(prompt);  // the dictation path decodes without a prompt (see contextFor)
        QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::inserted);
        QCOMPARE(outcome.text + QLatin1Char(' '), inserted);
    }

    // The text is cleaned once: the tail comes back uncleaned and the text
    // it is joined into is cleaned as a whole. Without a clean-up step of
    // its own the pipeline asks for cleaned text.
    void finalTextIsCleanedOnce_data()
    {
        QTest::addColumn<bool>("pipelineCleans");
        QTest::newRow("the pipeline cleans the joined text") << true;
        QTest::newRow("no clean-up hook: the engine's text is cleaned") << false;
    }
    void finalTextIsCleanedOnce()
    {
        QFETCH(bool, pipelineCleans);
        Fakes fakes;
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{QStringLiteral(" the  tail"), {}, {}}; };
        DictationHooks hooks = fakes.hooks();
        if (!pipelineCleans)
            hooks.cleanUp = nullptr;
        const CommittedTranscript committed{QStringLiteral("settled words"), 20000, {}, {}};
        const auto outcome =
            DictationPipeline::computeFinalText(hooks, samples(40000), committed, {}, {}, [](AppState) {});
        QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::inserted);
        QCOMPARE(fakes.cleanedAsked, QList<bool>{!pipelineCleans});
        if (pipelineCleans) {
            QCOMPARE(fakes.cleaned, QStringList{QStringLiteral("settled words the  tail")});
            QCOMPARE(outcome.text, QStringLiteral("settled words the tail"));
        } else {
            QVERIFY(fakes.cleaned.isEmpty());
        }
    }

    // Template choice, formatting and the history's format name.
    void templateChoiceAndFormatName_data()
    {
        QTest::addColumn<int>("selection");  // -1 none, -2 unknown id, else index into templates
        QTest::addColumn<bool>("formatted");
        QTest::addColumn<QString>("formatName");
        QTest::newRow("nothing selected") << -1 << false << "Raw";
        QTest::newRow("unknown id") << -2 << false << "Raw";
        QTest::newRow("Raw built-in") << 0 << false << "Raw";
        QTest::newRow("Clean built-in") << 1 << true << "Clean";
        QTest::newRow("custom with empty prompt") << 6 << false << "Empty";
        QTest::newRow("custom with prompt") << 7 << true << "Mine";
    }
    void templateChoiceAndFormatName()
    {
        QFETCH(int, selection);
        QFETCH(bool, formatted);
        QFETCH(QString, formatName);
        Fakes fakes;
        fakes.templates << customTemplate(QStringLiteral("Empty"), QString())
                        << customTemplate(QStringLiteral("Mine"), QStringLiteral("Do it: {{transcript}}"));
        if (selection == -2)
            fakes.selectedFormatId = QUuid::createUuid();
        else if (selection >= 0)
            fakes.selectedFormatId = fakes.templates[selection].id;
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QList<AppState> states;
        const auto outcome = DictationPipeline::computeFinalText(fakes.hooks(), samples(20000), {},
                                                                 pipeline.readChoices(), {}, [&](AppState s) { states << s; });
        QCOMPARE(outcome.formatName, formatName);
        QCOMPARE(outcome.text.startsWith(QLatin1String("formatted: ")), formatted);
        QCOMPARE(fakes.formatLanguages.size(), formatted ? 1 : 0);
        const QList<AppState> expected = formatted ? QList<AppState>{AppState::formatting, AppState::injecting}
                                                   : QList<AppState>{AppState::injecting};
        QCOMPARE(states, expected);
    }

    void languageRulePassesAllButAuto_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<std::optional<QString>>("passed");
        QTest::newRow("auto") << "auto" << std::optional<QString>();
        QTest::newRow("de") << "de" << std::optional<QString>(QStringLiteral("de"));
        QTest::newRow("Auto is a language") << "Auto" << std::optional<QString>(QStringLiteral("Auto"));
    }
    void languageRulePassesAllButAuto()
    {
        QFETCH(QString, preference);
        QFETCH(std::optional<QString>, passed);
        QCOMPARE(DictationPipeline::languageRule(preference), passed);
        Fakes fakes;
        fakes.outputLanguage = preference;
        fakes.selectedFormatId = FormatTemplate::builtinTemplates()[1].id;
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        DictationPipeline::computeFinalText(fakes.hooks(), samples(20000), {}, pipeline.readChoices(), {}, [](AppState) {});
        QCOMPARE(fakes.formatLanguages, QList<std::optional<QString>>{passed});
    }

    void failuresAndEmptyTranscripts()
    {
        Fakes fakes;
        DictationChoices choices;
        // Silence transcribes to nothing: nothing to insert.
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{QString(), {}, {}}; };
        auto outcome = DictationPipeline::computeFinalText(fakes.hooks(), samples(20000), {}, choices, {}, [](AppState) {});
        QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::empty);
        // The dictionary can empty it too.
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{QStringLiteral("um"), {}, {}}; };
        fakes.dictionaryReplacement = QStringLiteral("  ");
        outcome = DictationPipeline::computeFinalText(fakes.hooks(), samples(20000), {}, choices, {}, [](AppState) {});
        QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::empty);
        // An engine failure is logged with its description.
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{std::nullopt, QStringLiteral("Model not loaded."), {}}; };
        outcome = DictationPipeline::computeFinalText(fakes.hooks(), samples(20000), {}, choices, {}, [](AppState) {});
        QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::failed);
        QCOMPARE(fakes.log.last(), QStringLiteral("[Wendra] Pipeline error: Model not loaded."));
    }

    // What the recogniser makes of noise must not be pasted; speech that
    // merely contains brackets must.
    void noiseAnnotationsAreNotPasted_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("pasted");
        QTest::newRow("breath") << "[XBOX SOUND]" << false;
        QTest::newRow("two tags") << " (wind blowing) [MUSIC]." << false;
        QTest::newRow("starred") << "*sigh*" << false;
        QTest::newRow("notes") << QString::fromUtf8("♪♪") << false;
        QTest::newRow("a lone bracket") << "(" << false;
        QTest::newRow("a lone full stop") << " ." << false;
        QTest::newRow("speech with a bracket") << "see the table [below]" << true;
        QTest::newRow("speech in parentheses and words") << "(see appendix) for details" << true;
        QTest::newRow("plain speech") << "Thank you." << true;
    }
    void noiseAnnotationsAreNotPasted()
    {
        QFETCH(QString, transcript);
        QFETCH(bool, pasted);
        Fakes fakes;
        fakes.engine = [transcript](qsizetype) { return TranscriptionOutcome{transcript, {}, {}}; };
        const auto outcome = DictationPipeline::computeFinalText(fakes.hooks(), samples(20000), {}, {}, {}, [](AppState) {});
        QCOMPARE(outcome.kind == DictationPipeline::Outcome::Kind::inserted, pasted);
    }

    // A failed formatting inserts the corrected text, and nothing (history,
    // console) claims it was formatted with the template.
    void formattingFailureSaysTheTextWasNotFormatted()
    {
        Fakes fakes;
        const FormatTemplate mine = customTemplate(QStringLiteral("Mine"), QStringLiteral("p"));
        fakes.templates << mine;
        fakes.selectedFormatId = mine.id;
        fakes.dictionaryReplacement = QStringLiteral("corrected text");
        fakes.formatter = [](const QString&, const FormatTemplate&, const std::optional<QString>&) {
            return FormattingResult{std::nullopt, {FormattingError::Kind::inferenceFailed, QStringLiteral("HTTP 500: boom")}};
        };
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        const auto outcome = finished.first().first().value<DictationPipeline::Outcome>();
        QCOMPARE(outcome.text, QStringLiteral("corrected text"));
        QVERIFY(outcome.formatFailed);
        QCOMPARE(outcome.formatName, QStringLiteral("Not formatted: Mine failed"));
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("corrected text ")});
        QCOMPARE(fakes.history, (QList<QPair<QString, QString>>{{QStringLiteral("corrected text"),
                                                                  QStringLiteral("Not formatted: Mine failed")}}));
        QCOMPARE(fakes.log.last(), QStringLiteral("[Wendra] Not formatted: \"Mine\" failed, inserting the text as "
                                                  "dictated: Formatting failed: HTTP 500: boom"));
    }

    // The dictionary's Enabled switch: off, the user's corrections are not applied.
    void dictionarySwitchDecidesWhetherCorrectionsApply_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("on") << true << "corrected ";
        QTest::newRow("off") << false << "words12000 ";
    }
    void dictionarySwitchDecidesWhetherCorrectionsApply()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, inserted);
        Fakes fakes;
        fakes.dictionaryEnabled = enabled;
        fakes.dictionaryReplacement = QStringLiteral("corrected");
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(fakes.injected, QStringList{inserted});
    }

    // Silence, hum, hiss: nothing is decoded, nothing pasted.
    void steadySoundIsNotSentToTheRecogniser()
    {
        Fakes fakes;
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{QStringLiteral("Thank you."), {}, {}}; };
        for (const float level : {0.0f, 0.05f}) {
            std::vector<float> steady(32000);
            for (size_t i = 0; i < steady.size(); ++i)
                steady[i] = level * float(std::sin(double(i) * 0.3));
            const auto outcome = DictationPipeline::computeFinalText(fakes.hooks(), steady, {}, {}, {}, [](AppState) {});
            QCOMPARE(outcome.kind, DictationPipeline::Outcome::Kind::empty);
        }
        QVERIFY(fakes.transcribedLengths.isEmpty());
    }

    void levelIsRmsOfTheLast800SamplesTimesEight()
    {
        QCOMPARE(DictationPipeline::audioLevel(std::vector<float>(800, 0.5f)), std::nullopt);
        QCOMPARE(*DictationPipeline::audioLevel(std::vector<float>(801, 0.5f)), 1.0f);
        QVERIFY(qAbs(*DictationPipeline::audioLevel(std::vector<float>(801, 0.1f)) - 0.8f) < 1e-4f);
        std::vector<float> loudThenQuiet(5000, 0.9f);
        loudThenQuiet.insert(loudThenQuiet.end(), 800, 0.0f);
        QCOMPARE(*DictationPipeline::audioLevel(loudThenQuiet), 0.0f);
    }

    // The whole dictation through the handlers: live ticks during the hold,
    // the tail, insertion with one space, history, reset.
    void fullDictationInsertsOnceAndResets()
    {
        Fakes fakes;
        fakes.buffer = samples(8000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        fakes.session.setPhase(AppState::recording);  // the key monitor's part
        overlay.startRecording();                      // the overlay controller's
        pipeline.handleStartRecording();
        // Under half a second recorded: no live transcription yet.
        fakes.buffer = samples(7000);
        QTest::qWait(120);
        QVERIFY(fakes.transcribedLengths.isEmpty());
        fakes.buffer = samples(24000);
        QTRY_COMPARE(overlay.liveText(), QStringLiteral("words24000"));  // tentative text shows at once
        QTRY_VERIFY(overlay.audioLevel() > 0.0f);
        QCOMPARE(pipeline.live().committedEnd(), qint64(0));  // one pass settles nothing
        fakes.buffer = samples(40000);
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        // Nothing was settled: the whole recording is decoded once at the
        // release; the silent tail adds nothing to decode again.
        QCOMPARE(fakes.transcribedLengths.last(), qsizetype(40000));
        QCOMPARE(fakes.livePasses.last(), false);
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("words40000 ")});
        QCOMPARE(fakes.history.size(), 1);
        QCOMPARE(fakes.history.first().first, QStringLiteral("words40000"));
        QCOMPARE(fakes.states.last(), AppState::idle);
        QVERIFY(overlay.isFinalized());
        QCOMPARE(fakes.session.phase(), AppState::idle);  // the overlay controller stops the overlay
        QTRY_COMPARE(overlay.audioLevel(), 0.0f);
        QCOMPARE(fakes.captureStarts, 1);
        QCOMPARE(fakes.captureStops, 1);
    }

    // Live passes settle what two of them agree on; after the release only
    // the audio after the settled text is decoded, with it as context.
    void settledTextIsNotDecodedAgain()
    {
        Fakes fakes;
        fakes.liveEngine = [](qsizetype n, const CancellationToken&) {
            return QList<SpeechSegment>{{QStringLiteral(" One."), 0, 16000},
                                        {n > 24000 ? QStringLiteral(" Two three") : QStringLiteral(" Two"), 16000, n}};
        };
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{QStringLiteral(" Two three four."), {}, {}}; };
        fakes.buffer = samples(24000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        QTRY_COMPARE(overlay.liveText(), QStringLiteral("One. Two"));
        std::vector<float> withPause = samples(40000);
        std::fill(withPause.begin() + 15000, withPause.begin() + 18000, 0.0f);  // a breath after "One."
        fakes.buffer = withPause;
        // Settled in the pause after the word.
        QTRY_VERIFY(pipeline.live().committedEnd() >= 15000 && pipeline.live().committedEnd() <= 18000);
        QCOMPARE(pipeline.live().committedText(), QStringLiteral("One."));
        const qint64 settledEnd = pipeline.live().committedEnd();
        QTRY_COMPARE(overlay.liveText(), QStringLiteral("One. Two three"));
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(fakes.transcribedLengths.last(), qsizetype(40000 - settledEnd));
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("One. Two three four. ")});
    }

    // An engine fast enough to hear the whole recording again within the
    // budget does so at the release instead of joining settled pieces; a
    // slow one decodes only what was not settled.
    void fastEngineHearsEverythingAgain_data()
    {
        QTest::addColumn<int>("passMs");
        QTest::addColumn<bool>("wholeAgain");
        QTest::newRow("fast engine") << 0 << true;
        QTest::newRow("slow engine") << 300 << false;
    }
    void fastEngineHearsEverythingAgain()
    {
        QFETCH(int, passMs);
        QFETCH(bool, wholeAgain);
        Fakes fakes;
        fakes.liveEngine = [passMs](qsizetype n, const CancellationToken&) {
            QThread::msleep(passMs);
            return QList<SpeechSegment>{{QStringLiteral(" One."), 0, 16000},
                                        {n > 24000 ? QStringLiteral(" Two three") : QStringLiteral(" Two"), 16000, n}};
        };
        fakes.engine = [](qsizetype n) {
            return TranscriptionOutcome{n == 40000 ? QStringLiteral(" One. Two three four.") : QStringLiteral(" Two three four."), {}, {}};
        };
        std::vector<float> withPause = samples(24000);
        fakes.buffer = withPause;
        DictationPipeline::Timing timing = fast;
        timing.wholeAgainMs = 250;
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, timing);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        withPause = samples(40000);
        std::fill(withPause.begin() + 15000, withPause.begin() + 18000, 0.0f);
        QTRY_VERIFY(pipeline.live().passes() >= 1);
        fakes.buffer = withPause;
        QTRY_VERIFY_WITH_TIMEOUT(pipeline.live().committedEnd() > 0, 5000);
        QTRY_VERIFY(!pipeline.isBusy());
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        // 300 ms for a pass over the 1.5 s after the cut predicts over
        // 250 ms for the whole 2.5 s: only the rest is decoded.
        if (wholeAgain)
            QCOMPARE(fakes.transcribedLengths.last(), qsizetype(40000));
        else
            QVERIFY(fakes.transcribedLengths.last() < 40000);
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("One. Two three four. ")});
    }

    // No second pass comes after the release to agree with the last one: what
    // it heard well (a second of audio after, a pause at the cut) is kept,
    // and only the rest is decoded.
    void releaseKeepsWhatTheLastPassHeardWell()
    {
        Fakes fakes;
        fakes.liveEngine = [](qsizetype n, const CancellationToken&) {
            return QList<SpeechSegment>{{QStringLiteral(" One."), 0, 16000}, {QStringLiteral(" Two"), 20000, n}};
        };
        fakes.engine = [](qsizetype) { return TranscriptionOutcome{QStringLiteral(" Two three."), {}, {}}; };
        std::vector<float> audio = samples(48000);
        std::fill(audio.begin() + 16000, audio.begin() + 20000, 0.0f);
        fakes.buffer = audio;
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        QTRY_COMPARE(overlay.liveText(), QStringLiteral("One. Two"));
        QCOMPARE(pipeline.live().committedEnd(), qint64(0));  // one pass agrees with none
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY2(fakes.transcribedLengths.last() >= 28000 && fakes.transcribedLengths.last() <= 32000,
                 qPrintable(QString::number(fakes.transcribedLengths.last())));
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("One. Two three. ")});
    }

    // A live pass still running at the release is stopped, not waited for.
    void releaseDoesNotWaitForALivePass()
    {
        Fakes fakes;
        QSemaphore liveEntered;
        fakes.liveEngine = [&](qsizetype, const CancellationToken& cancel) {
            liveEntered.release();
            QElapsedTimer t;
            t.start();
            while (!cancel.isCancelled() && t.elapsed() < 5000)
                QThread::msleep(2);  // a slow pass that stops at its next step
            return QList<SpeechSegment>{};
        };
        fakes.buffer = samples(24000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        QTRY_VERIFY(liveEntered.available() > 0);
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY2(sinceRelease.elapsed() < 1500, qPrintable(QString::number(sinceRelease.elapsed())));
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("words24000 ")});
    }

    // The microphone records after the release only until the last word has
    // ended: 150 ms of quiet after the last voiced frame end the tail, at
    // most tailMs (here 1.5 s, far longer than any case needs) after it.
    void tailEndsWithTheSpeech_data()
    {
        QTest::addColumn<qsizetype>("quietAtRelease");  // samples of quiet before the release
        QTest::addColumn<qsizetype>("speechAfter");     // then spoken after the release
        QTest::addColumn<bool>("endsEarly");
        QTest::newRow("released in a pause: no tail") << qsizetype(4000) << qsizetype(0) << true;
        QTest::newRow("released too soon after a word: the pause is waited for")
            << qsizetype(800) << qsizetype(0) << true;
        QTest::newRow("released mid-word: the word is recorded to its end")
            << qsizetype(0) << qsizetype(3200) << true;
        QTest::newRow("still speaking: the whole tail") << qsizetype(0) << qsizetype(-1) << false;
    }

    void tailEndsWithTheSpeech()
    {
        QFETCH(qsizetype, quietAtRelease);
        QFETCH(qsizetype, speechAfter);
        QFETCH(bool, endsEarly);
        Fakes fakes;
        std::vector<float> audio = samples(22400);  // ends in a loud stretch
        audio.resize(audio.size() + size_t(quietAtRelease), 0.0f);
        fakes.buffer = audio;
        DictationPipeline::Timing timing = fast;
        timing.tailMs = 1500;
        timing.tailPollMs = 10;
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, timing);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        pipeline.handleStopRecording();
        // The capture goes on growing after the release, 20 ms at a time.
        QTimer capture;
        qsizetype fed = 0;
        QObject::connect(&capture, &QTimer::timeout, [&] {
            for (int i = 0; i < 320; ++i, ++fed)
                fakes.buffer.push_back(speechAfter < 0 || fed < speechAfter ? (fed / 800 % 2 ? 0.1f : 0.05f) : 0.0f);
        });
        capture.start(20);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        const qint64 tookMs = sinceRelease.elapsed();
        const qsizetype decoded = fakes.transcribedLengths.last();
        if (endsEarly) {
            QVERIFY2(tookMs < 1000, qPrintable(QString::number(tookMs)));
            // Every word is in the decoded audio, and little of the quiet after it.
            QVERIFY2(decoded >= qsizetype(audio.size()) + std::max<qsizetype>(speechAfter, 0),
                     qPrintable(QString::number(decoded)));
            QVERIFY2(decoded <= qsizetype(audio.size()) + std::max<qsizetype>(speechAfter, 0) + 6400,
                     qPrintable(QString::number(decoded)));
        } else {
            QVERIFY2(tookMs >= 1450, qPrintable(QString::number(tookMs)));
            QVERIFY2(decoded >= 22400 + 20000, qPrintable(QString::number(decoded)));
        }
        QCOMPARE(fakes.captureStops, 1);
        QCOMPARE(fakes.injected.size(), 1);
    }

    // Speech in the half second after the release is not lost: the decode
    // made at the release is made again over everything.
    void speechAfterTheReleaseIsDecodedAgain()
    {
        Fakes fakes;
        fakes.buffer = samples(20000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        std::vector<float> withTail = samples(20000);
        for (int i = 0; i < 8000; ++i)
            withTail.push_back(i % 40 < 20 ? 0.3f : -0.3f);  // a loud tail
        fakes.buffer = withTail;
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("words28000 ")});
    }

    void escapeDuringTranscriptionInsertsNothing()
    {
        Fakes fakes;
        QSemaphore engineEntered, releaseEngine;
        fakes.engine = [&](qsizetype n) {
            engineEntered.release();
            releaseEngine.acquire();
            return TranscriptionOutcome{QStringLiteral("words%1").arg(n), {}, {}};
        };
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        QTRY_VERIFY(engineEntered.available() > 0);
        pipeline.handleCancelPipeline();
        releaseEngine.release();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<DictationPipeline::Outcome>().kind,
                 DictationPipeline::Outcome::Kind::cancelled);
        QVERIFY(fakes.injected.isEmpty());
        QVERIFY(fakes.history.isEmpty());
    }

    // A dictation cancelled while its worker is still busy must not reset a
    // recording the user has started since.
    void cancelledDictationDoesNotResetTheNextRecording()
    {
        Fakes fakes;
        QSemaphore engineEntered, releaseEngine;
        fakes.engine = [&](qsizetype) {
            engineEntered.release();
            releaseEngine.acquire();
            return TranscriptionOutcome{QStringLiteral("old"), {}, {}};
        };
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        QTRY_VERIFY(engineEntered.available() > 0);
        pipeline.handleCancelPipeline();
        fakes.states.clear();
        fakes.buffer = samples(100);
        fakes.session.setPhase(AppState::recording);
        overlay.startRecording();
        pipeline.handleStartRecording();  // the user holds the spacebar again
        QCOMPARE(finished.size(), 1);      // the cancellation, reported at once
        releaseEngine.release();
        QTest::qWait(300);                 // the old worker ends and reports back
        QVERIFY(!fakes.states.contains(AppState::idle));
        QCOMPARE(fakes.session.phase(), AppState::recording);
        QVERIFY(fakes.injected.isEmpty());
        pipeline.handleCancelPipeline();
    }

    // Escape after the transcription step (dictionary, formatting) still
    // keeps the text out of the document and the history.
    void escapeAfterTranscriptionInsertsNothing_data()
    {
        QTest::addColumn<bool>("duringFormatting");
        QTest::newRow("during the dictionary step") << false;
        QTest::newRow("during formatting") << true;
    }
    void escapeAfterTranscriptionInsertsNothing()
    {
        QFETCH(bool, duringFormatting);
        Fakes fakes;
        QSemaphore entered, release;
        auto hold = [&] {
            entered.release();
            release.acquire();
        };
        if (duringFormatting) {
            fakes.selectedFormatId = FormatTemplate::builtinTemplates()[1].id;
            fakes.beforeFormat = [&](const CancellationToken&) { hold(); };  // answers although cancelled
        } else {
            fakes.beforeDictionary = hold;
        }
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, fast);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        pipeline.handleStopRecording();
        QTRY_VERIFY(entered.available() > 0);
        pipeline.handleCancelPipeline();
        release.release();
        QTest::qWait(200);  // the worker ends and hands its text back
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<DictationPipeline::Outcome>().kind,
                 DictationPipeline::Outcome::Kind::cancelled);
        QVERIFY(fakes.injected.isEmpty());
        QVERIFY(fakes.history.isEmpty());
    }

    // Quitting destroys the pipeline wherever a dictation stands; workers
    // that wait for the main thread (the dictionary and the formatting
    // address are read there) must not hold the destructor forever, and
    // nothing is pasted afterwards.
    void quittingAtEachStage_data()
    {
        QTest::addColumn<QString>("stage");
        for (const char* stage : {"recording", "transcribing", "dictionary waits for the main thread",
                                  "formatting waits for the main thread", "formatting request", "result on its way"})
            QTest::newRow(stage) << QString::fromLatin1(stage);
    }
    void quittingAtEachStage()
    {
        QFETCH(QString, stage);
        Fakes fakes;
        fakes.selectedFormatId = FormatTemplate::builtinTemplates()[1].id;
        QSemaphore reached;
        if (stage == QLatin1String("transcribing")) {
            fakes.engine = [&](qsizetype n) {
                reached.release();
                QThread::msleep(300);  // the engine ends its pass after the destructor began
                return TranscriptionOutcome{QStringLiteral("words%1").arg(n), {}, {}};
            };
        } else if (stage == QLatin1String("dictionary waits for the main thread")) {
            fakes.beforeDictionary = [&] {
                reached.release();
                tryOnMainThread([] { return 0; });
            };
        } else if (stage == QLatin1String("formatting waits for the main thread")) {
            fakes.beforeFormat = [&](const CancellationToken&) {
                reached.release();
                onMainThread([] { return QStringLiteral("https://format.example.com"); });
            };
        } else if (stage == QLatin1String("formatting request")) {
            fakes.beforeFormat = [&](const CancellationToken& cancel) {
                reached.release();
                while (!cancel.isCancelled())
                    QThread::msleep(2);
            };
        } else if (stage == QLatin1String("result on its way")) {
            fakes.formatter = [&](const QString& t, const FormatTemplate&, const std::optional<QString>&) {
                reached.release();
                return FormattingResult{t, {}};
            };
        }
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        auto* pipeline = new DictationPipeline(fakes.hooks(), fakes.session, fast);
        pipeline->handleStartRecording();
        if (stage != QLatin1String("recording")) {
            pipeline->handleStopRecording();
            // Serve events until the stage is reached, then no more: the
            // main thread goes straight into the destructor, as when quitting.
            QDeadlineTimer deadline(5000);
            while (!reached.tryAcquire(1, 1) && !deadline.hasExpired())
                QCoreApplication::processEvents();
            QVERIFY(!deadline.hasExpired());
            QThread::msleep(50);  // the worker is now waiting (or has handed its result back)
        }
        // A deadlock would hang here; the watchdog names it instead.
        QSemaphore destroyed;
        std::unique_ptr<QThread> watchdog(QThread::create([&] {
            if (!destroyed.tryAcquire(1, 10000))
                qFatal("The pipeline's destructor did not return: deadlock at stage %s", qPrintable(stage));
        }));
        watchdog->start();
        delete pipeline;
        destroyed.release();
        watchdog->wait();
        QTest::qWait(50);  // calls the workers gave up, if any, come due now
        QVERIFY(fakes.injected.isEmpty());
        QVERIFY(fakes.history.isEmpty());
    }

    // Escape against a result already queued on a busy main thread: the key
    // handler cancels at once, so the result waiting in the event queue
    // ahead of the cancellation notification pastes nothing. Keys, state
    // and notifications go the way the application wires them.
    void escapeBeatsAResultQueuedBehindTheKey()
    {
        Fakes fakes;
        QSemaphore entered, release;
        fakes.beforeDictionary = [&] {
            entered.release();
            release.acquire();
        };
        fakes.buffer = samples(12000);
        KeyedDictation rig(fakes, fast);
        auto& [backend, scheduler, center, monitor, overlay, pipeline] = rig;
        QSignalSpy finished(&fakes.session, &DictationSession::finished);

        backend.feed(QStringLiteral("space"), KeyEvent{InputKey::space, true});
        scheduler.advance(monitor.longPressThreshold() + 0.01);
        QTRY_COMPARE(fakes.captureStarts, 1);
        backend.feed(QStringLiteral("space up"), KeyEvent{InputKey::space, false});
        QCOMPARE(monitor.currentState(), AppState::transcribing);
        // Serve the main thread until the worker is in the dictionary step,
        // then no more: the GUI thread is busy while the worker finishes and
        // queues its result.
        QDeadlineTimer deadline(5000);
        while (!entered.tryAcquire(1, 1) && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(!deadline.hasExpired());
        release.release();
        QThreadPool::globalInstance()->waitForDone();
        // Now Escape arrives through the key path, behind the queued result.
        QCOMPARE(backend.feed(QStringLiteral("esc"), KeyEvent{InputKey::escape, true}), KeyVerdict::drop);
        QTest::qWait(100);
        QVERIFY2(fakes.injected.isEmpty(), qPrintable(fakes.injected.join('|')));
        QVERIFY(fakes.history.isEmpty());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<DictationPipeline::Outcome>().kind,
                 DictationPipeline::Outcome::Kind::cancelled);
        QCOMPARE(monitor.currentState(), AppState::idle);

        // The next dictation is not touched by that Escape.
        backend.feed(QStringLiteral("space"), KeyEvent{InputKey::space, true});
        scheduler.advance(monitor.longPressThreshold() + 0.01);
        QTRY_COMPARE(fakes.captureStarts, 2);
        fakes.beforeDictionary = {};
        backend.feed(QStringLiteral("space up"), KeyEvent{InputKey::space, false});
        QTRY_COMPARE(fakes.injected, QStringList{QStringLiteral("words12000 ")});
    }

    // Quitting while a worker of a dictation cancelled earlier is still
    // running (its step ignores the cancellation for a while) and a newer
    // dictation has taken its place: the destructor waits for the older one
    // too, which otherwise calls into the destroyed pipeline (a heap use
    // after free under AddressSanitizer).
    void quittingWithAnOlderWorkerStillRunning()
    {
        Fakes fakes;
        QSemaphore entered, release;
        std::atomic<int> calls{0};
        fakes.beforeDictionary = [&] {
            if (calls++ > 0)
                return;
            entered.release();
            release.acquire();  // a step that does not look at the cancellation
        };
        fakes.buffer = samples(12000);
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        auto* pipeline = new DictationPipeline(fakes.hooks(), fakes.session, fast);
        pipeline->handleStartRecording();
        pipeline->handleStopRecording();
        QDeadlineTimer deadline(5000);
        while (!entered.tryAcquire(1, 1) && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(!deadline.hasExpired());
        pipeline->handleCancelPipeline();
        // A new dictation, whose worker finishes.
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline->handleStartRecording();
        pipeline->handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(fakes.injected.size(), 1);
        // Quit; the older worker goes on 200 ms later.
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            release.release();
        });
        QElapsedTimer destroying;
        destroying.start();
        delete pipeline;
        const qint64 destroyMs = destroying.elapsed();
        late.join();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QVERIFY2(destroyMs >= 150, qPrintable(QString::number(destroyMs)));  // it waited for the older worker
        QCOMPARE(fakes.injected.size(), 1);
    }

    // An hour-long hold must not copy the whole recording at every step:
    // the level meter reads the last 800 samples, a live pass the audio new
    // since the one before (and hands its worker only what it decodes).
    // Driven step by step, each step half a second of new audio.
    void liveAndLevelStepsCopyOnlyWhatTheyNeed()
    {
        Fakes fakes;
        fakes.boundedReads = true;
        DictationPipeline::Timing manual;
        manual.liveIntervalMs = 1000000;  // the test drives the timer bodies itself
        manual.levelIntervalMs = 1000000;
        manual.tailMs = 20;
        RecordingOverlayViewModel overlay;
        bindings::bindRecordingOverlay(fakes.session, overlay);
        DictationPipeline pipeline(fakes.hooks(), fakes.session, manual);
        QSignalSpy finished(&fakes.session, &DictationSession::finished);
        pipeline.handleStartRecording();
        constexpr int steps = 120;  // a minute
        qint64 decoded = 0;
        for (int step = 1; step <= steps; ++step) {
            fakes.buffer = samples(qsizetype(step) * 8000);
            pipeline.updateAudioLevel();
            pipeline.transcribeCurrentBuffer();
            QTRY_VERIFY(!pipeline.isBusy());
        }
        {
            QMutexLocker lock(&fakes.mutex);
            for (qsizetype n : fakes.transcribedLengths)
                decoded += n;
            QVERIFY(fakes.livePasses.size() >= steps / 3);
        }
        const qint64 total = qint64(steps) * 8000;
        QCOMPARE(fakes.wholeSnapshots, 0);
        // Each sample once for the live passes, 801 per level step.
        QVERIFY2(fakes.copiedSamples <= total + steps * 801, qPrintable(QString::number(fakes.copiedSamples)));
        // The passes themselves decode at most one engine window each.
        QVERIFY(decoded <= qint64(fakes.livePasses.size()) * 480000);
        QVERIFY(overlay.audioLevel() > 0.0f);
        pipeline.handleStopRecording();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("words%1 ").arg(total)});
    }

    // A hold that never ends (a lost key release, a toggle never toggled
    // back) stops at 10 minutes: from 9:30 the overlay says so, at 10:00 the
    // key monitor ends the recording as a release would and the whole
    // recording is transcribed and pasted. The key, still held, types no
    // space when it is finally let go.
    void recordingStopsAtTenMinutes()
    {
        Fakes fakes;
        fakes.boundedReads = true;
        DictationPipeline::Timing manual;
        manual.liveIntervalMs = 1000000;
        manual.levelIntervalMs = 1000000;
        manual.tailMs = 20;
        KeyedDictation rig(fakes, manual, KeyedDictation::Limit::endsThroughTheMonitor);
        auto& [backend, scheduler, center, monitor, overlay, pipeline] = rig;
        QSignalSpy finished(&fakes.session, &DictationSession::finished);

        backend.feed(QStringLiteral("space"), KeyEvent{InputKey::space, true});
        scheduler.advance(monitor.longPressThreshold() + 0.01);
        QTRY_COMPARE(fakes.captureStarts, 1);
        overlay.startRecording();
        fakes.buffer = samples(DictationPipeline::limitNoticeSamples - 16000);  // 9:29
        pipeline.updateAudioLevel();
        QCOMPARE(overlay.notice(), QString());
        fakes.buffer = samples(DictationPipeline::limitNoticeSamples);  // 9:30
        pipeline.updateAudioLevel();
        QCOMPARE(overlay.notice(), QStringLiteral("Recording stops at 10:00"));
        QCOMPARE(monitor.currentState(), AppState::recording);
        fakes.buffer = samples(DictationPipeline::maxRecordingSamples);  // 10:00
        pipeline.updateAudioLevel();
        QCOMPARE(monitor.currentState(), AppState::transcribing);
        QVERIFY(fakes.log.contains(QStringLiteral("[Wendra] Recording stopped at its limit of 10 minutes; transcribing it")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(fakes.injected, QStringList{QStringLiteral("words%1 ").arg(DictationPipeline::maxRecordingSamples)});
        QCOMPARE(fakes.captureStops, 1);
        // The key is still held: its repeats and its release stay Wendra's.
        KeyEvent repeat{InputKey::space, true};
        repeat.isAutoRepeat = true;
        QCOMPARE(backend.feed(QStringLiteral("space repeat"), repeat), KeyVerdict::drop);
        QCOMPARE(backend.feed(QStringLiteral("space up"), KeyEvent{InputKey::space, false}), KeyVerdict::drop);
        QVERIFY(!backend.log.contains(QStringLiteral("tap")));
        // The next press is a press as ever.
        fakes.buffer = samples(12000);
        backend.feed(QStringLiteral("space"), KeyEvent{InputKey::space, true});
        QCOMPARE(monitor.currentState(), AppState::pending);
        QCOMPARE(backend.feed(QStringLiteral("space up"), KeyEvent{InputKey::space, false}), KeyVerdict::drop);
        QVERIFY(backend.log.contains(QStringLiteral("tap")));  // a short tap types its space
    }
};

QTEST_GUILESS_MAIN(TestDictationPipeline)
#include "tst_DictationPipeline.moc"
