/*
 * Runs the child's side of a language-model trial and, in the parent, decides from a JSON store of
 * earlier verdicts whether a file may load in this process. In the child, runIfRequested spots the
 * hidden argument and passes the rest of argv to trialMain, which loads the file, generates at
 * most four tokens and answers through its exit code and a last line on standard error. In the
 * parent, clearToLoad reuses a stored verdict only when size, modification time and engine
 * fingerprint all still match. Otherwise it runs the Runner outside the mutex and writes the new
 * verdict back.
 */
#include "llm/LanguageModelTrial.h"

#include "llm/LocalLanguageModel.h"
#include "settings/ConsoleLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace languagemodeltrial {

namespace {

// Set by runIfRequested when argv lacks the hidden argument; defaultCommand reads it, so the flag
// only counts if main() called runIfRequested before any trial is started.
std::atomic_bool answersHiddenArgument{false};

// Flushes at once so the line is on standard error before the child exits; the parent takes the
// last such line as the reason.
void writeError(const QString& text)
{
    const QByteArray b = text.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    std::fflush(stderr);
}

// Without a QCoreApplication (a bare trial before Qt is set up), falls back to the Linux procfs
// link to the running executable.
QString executablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

}  // namespace

// The order matters: this executable is preferred whenever it answers the hidden argument. An
// empty Command means no trial can start, which clearToLoad treats as "load without a trial".
ModelProbe::Command defaultCommand()
{
    const QString self = executablePath();
    if (answersHiddenArgument.load())
        return {self, {QString::fromLatin1(hiddenArgument)}};
    const QString cli = QFileInfo(self).absolutePath() + QStringLiteral("/wendra-cli");
    if (QFileInfo(cli).isExecutable())
        return {cli, {QString::fromLatin1(cliCommand)}};
    return {};
}

std::optional<int> runIfRequested(int argc, char** argv)
{
    // Only argv[1] is compared, so the hidden argument must come first. Everything after it goes
    // to trialMain unchecked here.
    if (argc >= 2 && std::strcmp(argv[1], hiddenArgument) == 0) {
        QStringList arguments;
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return trialMain(arguments);
    }
    answersHiddenArgument.store(true);
    return std::nullopt;
}

int trialMain(const QStringList& arguments)
{
    // Exactly one non-empty argument that does not look like an option; anything else is exit code
    // 2, which refusal() does not treat as a reason in the user's words.
    if (arguments.size() != 1 || arguments[0].isEmpty() || arguments[0].startsWith(QLatin1Char('-'))) {
        writeError(QStringLiteral("usage: try-language-model GGUF_FILE"));
        return 2;
    }
    // llama.cpp's own errors go to the console while the file loads; the
    // verdict's reason is the last line.
    console::setTarget(console::Target::standardError);
    // Construction both checks and loads the file; a failed load already carries its sentence in
    // loadError().
    LocalLanguageModel model(arguments[0]);
    if (!model.isLoaded()) {
        writeError(model.loadError());
        return 1;
    }
    LocalLanguageModel::Limits limits;
    // Four tokens within sixty seconds are enough to show that decoding runs without an abort.
    limits.maxTokens = 4;
    limits.maxTime = std::chrono::seconds(60);
    const LocalLanguageModel::Generation g =
        model.generate(PlacedTranscript::place(QStringLiteral("Repeat the text."), QStringLiteral("Hello there.")),
                       limits, {});
    // An empty answer still passes: the model loaded and decoded, it merely produced no text.
    if (!g.text && !g.emptyAnswer) {
        writeError(QStringLiteral("\u201c%1\u201d could not run as a language model: %2. Choose another model.")
                       .arg(QFileInfo(arguments[0]).fileName(), g.error.message));
        return 1;
    }
    return 0;
}

}  // namespace languagemodeltrial

namespace {

struct FileIdentity {
    QString path;  // absolute
    qint64 bytes = 0;
    qint64 modifiedMs = 0;
};

// The size and the millisecond modification time form the key parts that make a changed file be
// tried again; the absolute path keys the store.
FileIdentity identify(const QString& path)
{
    const QFileInfo info(path);
    return {info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// A missing or unreadable file, or one that is not a JSON object, reads as an empty store, so
// every file is simply tried.
QJsonObject readStore(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

LanguageModelTrials::LanguageModelTrials(std::function<QString()> storeFile, Runner runner)
    : m_storeFile(std::move(storeFile)), m_runner(std::move(runner))
{
}

LanguageModelTrials::Runner LanguageModelTrials::childRunner()
{
    return [](const QString& path, const CancellationToken& cancel) {
        // The timeout grows with the file: size / 2000 gives milliseconds, so a 1,000,000,000-byte
        // file gets 500,000 ms when that exceeds the default.
        const int timeoutMs = int(std::max<qint64>(ModelProbe::defaultTimeoutMs, QFileInfo(path).size() / 2000));
        return ModelProbe(languagemodeltrial::defaultCommand(), timeoutMs).run(path, 0, false, cancel.flag());
    };
}

void LanguageModelTrials::setRunner(Runner runner)
{
    std::lock_guard lock(m_mutex);
    m_runner = std::move(runner);
}

QString LanguageModelTrials::refusal(const QString& path, const ModelProbe::Result& result)
{
    const QString shown = QFileInfo(path).fileName();
    switch (result.verdict) {
    case ModelProbe::Verdict::ok:
        return {};
    case ModelProbe::Verdict::crashed:
        return QStringLiteral("\u201c%1\u201d crashed the language model engine when Wendra tried it in a separate "
                              "process (%2). Choose another model.").arg(shown, result.detail);
    case ModelProbe::Verdict::timedOut:
        return QStringLiteral("\u201c%1\u201d did not finish loading when Wendra tried it (%2). Choose another model.")
            .arg(shown, result.detail);
    case ModelProbe::Verdict::failed:
        break;
    }
    // The child's last line is its reason in the user's words.
    if (result.code == 1 && !result.lastError.isEmpty())
        return result.lastError;
    return QStringLiteral("\u201c%1\u201d could not be loaded when Wendra tried it (%2). Choose another model.")
        .arg(shown, result.detail);
}

std::optional<QString> LanguageModelTrials::clearToLoad(const QString& path, const CancellationToken& cancel,
                                                        bool* cancelled)
{
    // Reset first so every return path leaves a defined value.
    if (cancelled)
        *cancelled = false;
    const FileIdentity file = identify(path);
    const QString engine = ModelProbe::engineFingerprint();
    Runner runner;
    QString storeFile;
    {
        std::lock_guard lock(m_mutex);
        storeFile = m_storeFile ? m_storeFile() : QString();
        const QJsonObject record = readStore(storeFile).value(file.path).toObject();
        // A stored verdict counts only when size, modification time and engine fingerprint all
        // match. A matching record that is neither "ok" nor carries a refusal falls through and is
        // tried again.
        if (!record.isEmpty() && record.value(QStringLiteral("bytes")).toInteger() == file.bytes &&
            record.value(QStringLiteral("modified")).toInteger() == file.modifiedMs &&
            record.value(QStringLiteral("engine")).toString() == engine) {
            const QString refused = record.value(QStringLiteral("refusal")).toString();
            if (record.value(QStringLiteral("verdict")).toString() == QLatin1String("ok"))
                return std::nullopt;
            if (!refused.isEmpty())
                return refused;
        }
        // The runner is copied under the lock, and the trial then runs without it, so setRunner
        // and other callers never wait on a trial.
        runner = m_runner;
    }
    if (!runner)
        return std::nullopt;
    const ModelProbe::Result result = runner(path, cancel);
    // A cancelled trial records nothing, so the file is tried in full next time.
    if (result.cancelled || cancel.isCancelled()) {
        if (cancelled)
            *cancelled = true;
        return QStringLiteral("The formatting request was cancelled.");
    }
    // A trial that never started leaves no record, so a later call with a working command still
    // tries the file.
    if (!result.started) {
        console::line(QStringLiteral("[LanguageModelTrials] Loading %1 without a trial run: %2")
                          .arg(file.path, result.detail));
        return std::nullopt;
    }
    const QString refused = refusal(path, result);
    console::line(QStringLiteral("[LanguageModelTrials] Trial run of %1: %2 (%3 ms)")
                      .arg(file.path, ModelProbe::verdictName(result.verdict))
                      .arg(result.elapsedMs));
    if (!storeFile.isEmpty()) {
        std::lock_guard lock(m_mutex);
        // The store is read again under the lock so that a verdict written by another trial since
        // the first read is kept.
        QJsonObject store = readStore(storeFile);
        store.insert(file.path, QJsonObject{
                                    {QStringLiteral("bytes"), file.bytes},
                                    {QStringLiteral("modified"), file.modifiedMs},
                                    {QStringLiteral("engine"), engine},
                                    {QStringLiteral("verdict"), ModelProbe::verdictName(result.verdict)},
                                    {QStringLiteral("refusal"), refused},
                                });
        QDir().mkpath(QFileInfo(storeFile).absolutePath());
        // QSaveFile writes to a temporary and replaces the store only on commit(), so a failed
        // write leaves the old verdicts intact.
        QSaveFile out(storeFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(store).toJson()) < 0 || !out.commit())
            console::line(QStringLiteral("[LanguageModelTrials] Failed to keep the verdict in %1").arg(storeFile));
    }
    if (result.passed())
        return std::nullopt;
    return refused;
}
