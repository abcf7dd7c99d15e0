#include "speech/engine/WhisperKitService.h"

#include "core/Shared.h"
#include "speech/engine/AudioLevels.h"
#include "speech/engine/ComputeGate.h"
#include "speech/engine/CpuSupport.h"
#include "speech/text/TranscriptJoin.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/IdleCores.h"
#include "speech/engine/ModelQuantizer.h"
#include "speech/engine/VariantChoice.h"
#include "speech/text/SpacingCleanup.h"

#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QStorageInfo>
#include <QRegularExpression>
#include <cstdio>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent>

namespace {

const QString modelFileName = QStringLiteral("model.bin");
const QString manifestFileName = QStringLiteral("manifest.json");

struct Manifest {
    QString source;
    QString size;
    qint64 bytes = 0;
    QByteArray sha1;
};

Manifest readManifest(const QString& folder)
{
    Manifest m;
    QFile f(folder + QLatin1Char('/') + manifestFileName);
    if (!f.open(QIODevice::ReadOnly))
        return m;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    m.source = o.value(QStringLiteral("source")).toString();
    m.size = o.value(QStringLiteral("size")).toString();
    m.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble());
    m.sha1 = o.value(QStringLiteral("sha1")).toString().toLatin1().toLower();
    return m;
}

bool writeManifest(const QString& folder, const Manifest& m)
{
    QJsonObject o{{QStringLiteral("source"), m.source},
                  {QStringLiteral("size"), m.size},
                  {QStringLiteral("bytes"), double(m.bytes)},
                  {QStringLiteral("sha1"), QString::fromLatin1(m.sha1)}};
    QFile f(folder + QLatin1Char('/') + manifestFileName);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && f.write(QJsonDocument(o).toJson()) > 0;
}

[[noreturn]] void fileSystemError(const QString& what)
{
    throw SpeechEngineError(SpeechEngineError::Code::fileSystemError, what);
}

}  // namespace

// ---------------------------------------------------------------- configuration

QString WhisperKitService::defaultModelsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Wendra/Models");
}

QString WhisperKitService::defaultDownloadBaseUrl()
{
    return ModelSizes::defaultDownloadBaseUrl();
}

QByteArray WhisperKitService::publishedSha1(ModelSize size)
{
    return size == ModelSize::small ? QByteArrayLiteral("55356645c2b361a969dfd0ef2c5a50d530afd8d5")
                                    : QByteArrayLiteral("fd9727b6e1217c2f614f9b698455c4ffd82463b4");
}

QString WhisperKitService::remoteFileName(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("ggml-small.bin") : QStringLiteral("ggml-medium.bin");
}

WhisperKitService::Config WhisperKitService::defaultConfig()
{
    Config c;
    c.modelsDirectory = defaultModelsDirectory();
    c.downloadBaseUrl = [] {
        const QString url = UserPreferences::shared().modelDownloadBaseUrl().trimmed();
        return url.isEmpty() ? defaultDownloadBaseUrl() : url;
    };
    c.sha1 = &WhisperKitService::publishedSha1;
    c.modelVariant = [] { return UserPreferences::shared().modelVariant(); };
    return c;
}

WhisperKitService::WhisperKitService() : WhisperKitService(defaultConfig()) {}

WhisperKitService::WhisperKitService(Config config, QObject* parent) : QObject(parent), m_config(std::move(config))
{
    if (!m_config.downloadBaseUrl)
        m_config.downloadBaseUrl = &WhisperKitService::defaultDownloadBaseUrl;
    if (!m_config.sha1)
        m_config.sha1 = &WhisperKitService::publishedSha1;
    if (!m_config.openModel)
        m_config.openModel = [](const QString& path, const QByteArray& sha1) -> std::unique_ptr<SpeechRecognizer> {
            return WhisperEngine::load(path, sha1);
        };
    if (!m_config.modelVariant)
        m_config.modelVariant = [] { return ModelVariantChoice(ModelVariant::f16); };
    if (!m_config.probeModel)
        m_config.probeModel = [](const QString& path, int threads, bool timeEncoder) {
            // Larger models take longer: half a second per MB, never under the default.
            const int timeoutMs = int(std::max<qint64>(ModelProbe::defaultTimeoutMs, QFileInfo(path).size() / 2000));
            return ModelProbe(ModelProbe::defaultCommand(), timeoutMs).run(path, threads, timeEncoder);
        };
    QDir().mkpath(m_config.modelsDirectory);  // a failure shows up when a model is needed
    m_loadPool.setMaxThreadCount(1);
    const QString missing = cpusupport::missingFeatures();
    if (!missing.isEmpty())
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("Unsupported processor: "),
                      QStringLiteral("missing ") + missing + QStringLiteral("; speech recognition is unavailable"));
}

WhisperKitService::~WhisperKitService()
{
    m_loadPool.waitForDone();
}

WhisperKitService& WhisperKitService::shared()
{
    return sharedInstance<WhisperKitService>();
}

QString WhisperKitService::modelFolder(ModelSize size) const
{
    return m_config.modelsDirectory + QLatin1Char('/') + ModelSizes::modelIdentifier(size);
}

QString WhisperKitService::modelFile(ModelSize size) const
{
    return modelFolder(size) + QLatin1Char('/') + modelFileName;
}

QString WhisperKitService::variantFile(ModelSize size, ModelVariant variant) const
{
    if (!ModelVariants::isQuantized(variant))
        return modelFile(size);
    return modelFolder(size) + QLatin1Char('/') + modelquant::variantFileName(variant);
}

QString WhisperKitService::cleanUpSpacing(const QString& text)
{
    return ::cleanUpSpacing(text);
}

// ---------------------------------------------------------------- published state

void WhisperKitService::setModelLoaded(bool loaded)
{
    m_loadedForWorkers.store(loaded);
    if (m_isModelLoaded == loaded)
        return;
    m_isModelLoaded = loaded;
    emit isModelLoadedChanged(loaded);
}

void WhisperKitService::setDownloadProgress(double progress)
{
    if (m_downloadProgress == progress)
        return;
    m_downloadProgress = progress;
    emit downloadProgressChanged(progress);
}

void WhisperKitService::setCurrentModelSize(ModelSize size)
{
    if (m_currentModelSize == size)
        return;
    m_currentModelSize = size;
    emit currentModelSizeChanged(size);
}

void WhisperKitService::setEngine(std::shared_ptr<SpeechRecognizer> engine)
{
    std::shared_ptr<SpeechRecognizer> old;
    {
        std::lock_guard lock(m_engineRefMutex);
        old = std::exchange(m_engine, std::move(engine));
    }
    // `old` is released here, or by a transcription still holding it.
}

// ---------------------------------------------------------------- loading

void WhisperKitService::beginLoad()
{
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_loadGeneration;
    if (m_loadCancel)
        m_loadCancel->store(true);
    m_loadedForWorkers.store(false);
    setEngine(nullptr);
    setModelLoaded(false);
    setDownloadProgress(0.0);
}

void WhisperKitService::finishLoad(std::shared_ptr<SpeechRecognizer> engine, std::optional<ModelSize> size)
{
    setEngine(std::move(engine));
    if (size)
        setCurrentModelSize(*size);
    setModelLoaded(true);
    setDownloadProgress(1.0);
}

void WhisperKitService::setDownloadBytes(qint64 received, qint64 total)
{
    if (m_downloadedBytes == received && m_downloadTotalBytes == total)
        return;
    m_downloadedBytes = received;
    m_downloadTotalBytes = total;
    if (total > 0)
        setDownloadProgress(std::clamp(double(received) / double(total), 0.0, 1.0));
    emit loadStatusChanged();
}

namespace {

bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SpeechEngineError& e) {
        return e.code() == SpeechEngineError::Code::cancelled;
    } catch (...) {
        return false;
    }
}

QString userText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SpeechError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("The speech model could not be loaded.");
    }
}

}  // namespace

QFuture<void> WhisperKitService::startLoad(
    ModelSize size, std::function<std::unique_ptr<SpeechRecognizer>(const std::shared_ptr<std::atomic_bool>& cancel)> work)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The newest load decides; an older one still running is stopped.
    if (m_loadCancel)
        m_loadCancel->store(true);
    const quint64 generation = ++m_loadGeneration;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_loadCancel = cancel;
    m_loadingSize = size;
    m_downloadedBytes = 0;
    m_downloadTotalBytes = 0;
    m_lastLoadError.clear();
    setDownloadProgress(0.0);
    emit loadStatusChanged();

    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    (void)QtConcurrent::run(&m_loadPool, [this, size, generation, promise, cancel, work = std::move(work)] {
        std::shared_ptr<SpeechRecognizer> engine;
        std::exception_ptr error;
        try {
            if (cancel->load())
                throw SpeechEngineError(SpeechEngineError::Code::cancelled);
            engine = work(cancel);
            if (cancel->load())
                throw SpeechEngineError(SpeechEngineError::Code::cancelled);
        } catch (...) {
            engine.reset();
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(this, [this, size, generation, promise, engine, error] {
            // A load overtaken by a newer one finishes quietly; the newer one
            // owns the published state.
            const bool newest = generation == m_loadGeneration;
            if (error) {
                if (newest) {
                    m_loadingSize.reset();
                    m_downloadedBytes = m_downloadTotalBytes = 0;
                    m_lastLoadError = isCancellation(error) ? QString() : userText(error);
                    setDownloadProgress(m_isModelLoaded ? 1.0 : 0.0);
                    emit loadStatusChanged();
                }
                try {
                    std::rethrow_exception(error);
                } catch (const QException& e) {
                    promise->setException(e);
                } catch (...) {
                    promise->setException(std::current_exception());
                }
            } else if (newest) {
                // Only now does the working model make way.
                finishLoad(engine, size);
                m_loadingSize.reset();
                emit loadStatusChanged();
            }
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

QFuture<void> WhisperKitService::loadModel(ModelSize size)
{
    const QString baseUrl = m_config.downloadBaseUrl();  // preferences live on this thread
    const ModelVariantChoice variant = m_config.modelVariant();
    const quint64 generation = m_loadGeneration + 1;  // the one startLoad() is about to take
    return startLoad(size, [this, size, baseUrl, variant, generation](const std::shared_ptr<std::atomic_bool>& cancel) {
        ModelDownloader::Settings download = m_config.download;
        download.cancel = cancel;
        // Progress reaches the main thread at most ten times a second.
        auto lastPost = std::make_shared<QElapsedTimer>();
        download.progress = [this, generation, lastPost](qint64 received, qint64 total) {
            if (lastPost->isValid() && lastPost->elapsed() < 100 && received != total)
                return;
            lastPost->start();
            QMetaObject::invokeMethod(this, [this, generation, received, total] {
                if (generation == m_loadGeneration && m_loadingSize)
                    setDownloadBytes(received, total);
            }, Qt::QueuedConnection);
        };
        return prepareEngine(size, baseUrl, variant, download);
    });
}

QFuture<void> WhisperKitService::importModel(const QString& path, ModelSize size)
{
    const ModelVariantChoice variant = m_config.modelVariant();
    return startLoad(size, [this, path, size, variant](const std::shared_ptr<std::atomic_bool>& cancel) {
        installModelFile(path, size, cancel);
        ModelDownloader::Settings download = m_config.download;
        download.cancel = cancel;
        return prepareEngine(size, QString(), variant, download);
    });
}

void WhisperKitService::cancelLoad()
{
    if (m_loadingSize && m_loadCancel)
        m_loadCancel->store(true);
}

void WhisperKitService::loadModelBlocking(ModelSize size)
{
    beginLoad();
    std::shared_ptr<SpeechRecognizer> engine =
        prepareEngine(size, m_config.downloadBaseUrl(), m_config.modelVariant(), m_config.download);
    finishLoad(std::move(engine), size);
}

void WhisperKitService::loadModelFileBlocking(const QString& path)
{
    beginLoad();
    std::shared_ptr<SpeechRecognizer> engine = loadEngineFromFile(path, {});
    finishLoad(std::move(engine), std::nullopt);
}

std::unique_ptr<SpeechRecognizer> WhisperKitService::loadEngineFromFile(const QString& path, const QByteArray& sha1) const
{
    std::unique_ptr<SpeechRecognizer> engine = m_config.openModel(path, sha1);
    if (m_config.prewarm)
        engine->prewarm();
    return engine;
}

std::unique_ptr<SpeechRecognizer> WhisperKitService::prepareEngine(ModelSize size, const QString& baseUrl,
                                                                   ModelVariantChoice choice,
                                                                   const ModelDownloader::Settings& download) const
{
    cpusupport::requireEngineFeatures();
    const QString file = modelFile(size);
    if (!QFileInfo(file).isFile())
        downloadModel(size, baseUrl, download);
    if (download.cancel && download.cancel->load())
        throw SpeechEngineError(SpeechEngineError::Code::cancelled);
    const QByteArray sha1 = readManifest(modelFolder(size)).sha1;
    const ModelVariant variant = choice.isAutomatic() ? chooseVariant(size, sha1, download.cancel) : *choice.picked();
    if (ModelVariants::isQuantized(variant))
        if (std::unique_ptr<SpeechRecognizer> engine = loadQuantizedVariant(size, variant, sha1))
            return engine;
    return loadEngineFromFile(file, sha1);
}

namespace {

// Puts a finished staging folder in the place of a model's folder.
void moveIntoPlace(const QString& staging, const QString& folder)
{
    // A folder without model.bin (an earlier sideload that was removed, say)
    // or an older model of this size is in the way of the rename.
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
    if (!QDir().rename(staging, folder)) {
        QDir(staging).removeRecursively();
        fileSystemError(QStringLiteral("cannot move %1 to %2").arg(staging, folder));
    }
}

}  // namespace

void WhisperKitService::installModelFile(const QString& source, ModelSize size,
                                         const std::shared_ptr<std::atomic_bool>& cancel) const
{
    // Refuses anything whisper.cpp could not load, with the cause as detail.
    const ggmlmodel::ModelFileInfo info = ggmlmodel::validateModelFile(source);

    const QString identifier = ModelSizes::modelIdentifier(size);
    const QString staging = m_config.modelsDirectory + QStringLiteral("/.") + identifier + QStringLiteral(".import");
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        fileSystemError(QStringLiteral("cannot create %1").arg(staging));
    const QStorageInfo storage(staging);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < info.fileSize + 16 * 1024 * 1024) {
        QDir(staging).removeRecursively();
        throw SpeechEngineError(SpeechEngineError::Code::insufficientDiskSpace,
                                QStringLiteral("%1 MB needed, %2 MB free")
                                    .arg(info.fileSize / 1000000)
                                    .arg(storage.bytesAvailable() / 1000000));
    }

    // Copied in chunks, hashing what is written, so a cancel is heard at once.
    const QString target = staging + QLatin1Char('/') + modelFileName;
    QFile in(source);
    QFile out(target);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    auto fail = [&](SpeechEngineError e) {
        in.close();
        out.close();
        QDir(staging).removeRecursively();
        throw e;
    };
    if (!in.open(QIODevice::ReadOnly))
        fail(SpeechEngineError(SpeechEngineError::Code::invalidModelFile, source + QStringLiteral(": ") + in.errorString()));
    if (!out.open(QIODevice::WriteOnly))
        fail(SpeechEngineError(SpeechEngineError::Code::fileSystemError, target + QStringLiteral(": ") + out.errorString()));
    QByteArray buffer;
    while (!(buffer = in.read(4 << 20)).isEmpty()) {
        if (cancel && cancel->load())
            fail(SpeechEngineError(SpeechEngineError::Code::cancelled));
        hash.addData(buffer);
        if (out.write(buffer) != buffer.size())
            fail(SpeechEngineError(SpeechEngineError::Code::fileSystemError, target + QStringLiteral(": ") + out.errorString()));
    }
    if (!out.flush() || out.size() != info.fileSize)
        fail(SpeechEngineError(SpeechEngineError::Code::fileSystemError,
                               QStringLiteral("%1: copied %2 of %3 bytes").arg(target).arg(out.size()).arg(info.fileSize)));
    out.close();

    Manifest manifest;
    manifest.source = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()).toString();
    manifest.size = ModelSizes::rawValue(size);
    manifest.bytes = info.fileSize;
    manifest.sha1 = hash.result().toHex();
    if (!writeManifest(staging, manifest)) {
        QDir(staging).removeRecursively();
        fileSystemError(QStringLiteral("cannot write the manifest in %1").arg(staging));
    }
    moveIntoPlace(staging, modelFolder(size));
}

void WhisperKitService::downloadModel(ModelSize size, const QString& baseUrl, const ModelDownloader::Settings& settings) const
{
    const QString identifier = ModelSizes::modelIdentifier(size);
    const QString folder = modelFolder(size);
    // Hidden working folder beside the final one: availableModels() never
    // sees it, and the finished model appears with one rename.
    const QString staging = m_config.modelsDirectory + QStringLiteral("/.") + identifier + QStringLiteral(".download");
    const QString partial = staging + QStringLiteral("/model.bin.part");
    if (!QDir().mkpath(staging))
        fileSystemError(QStringLiteral("cannot create %1").arg(staging));

    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QLatin1Char('/') + remoteFileName(size));
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        QDir(staging).removeRecursively();
        throw SpeechEngineError(SpeechEngineError::Code::networkError,
                                QStringLiteral("not an HTTP(S) address: %1").arg(base));
    }
    const QByteArray sha1 = m_config.sha1(size);

    // The published files are about 488 MB (small) and 1.53 GB (medium); a
    // server sending far more is cut off rather than filling the disk.
    ModelDownloader::Settings bounded = settings;
    if (bounded.maxBytes == 0)
        bounded.maxBytes = size == ModelSize::small ? 560000000LL : 1760000000LL;
    try {
        ModelDownloader(bounded).download(url, partial, sha1);
    } catch (const SpeechEngineError& e) {
        // A dropped or stalled transfer keeps its bytes for the next attempt;
        // anything else, and a part that holds nothing, leaves nothing behind.
        const bool resumable = e.code() == SpeechEngineError::Code::networkError
                               || e.code() == SpeechEngineError::Code::downloadStalled;
        if (!resumable || QFileInfo(partial).size() <= 0)
            QDir(staging).removeRecursively();
        throw;
    }

    Manifest manifest;
    manifest.source = url.toString();
    manifest.size = ModelSizes::rawValue(size);
    manifest.bytes = QFileInfo(partial).size();
    manifest.sha1 = sha1.toLower();
    const QString stagedModel = staging + QLatin1Char('/') + modelFileName;
    QFile::remove(stagedModel);
    if (!QFile::rename(partial, stagedModel) || !writeManifest(staging, manifest)) {
        QDir(staging).removeRecursively();
        fileSystemError(QStringLiteral("cannot finish %1").arg(staging));
    }
    moveIntoPlace(staging, folder);
}

// ---------------------------------------------------------------- transcription

QString WhisperKitService::transcribe(const std::vector<float>& audioBuffer, const QString& language,
                                      const std::shared_ptr<std::atomic_bool>& cancel)
{
    DecodingOptions options;
    options.language = language;
    return transcribe(audioBuffer, options, cancel);
}

std::shared_ptr<SpeechRecognizer> WhisperKitService::engineForCall(const std::vector<float>& audioBuffer) const
{
    std::shared_ptr<SpeechRecognizer> engine;
    {
        std::lock_guard lock(m_engineRefMutex);
        engine = m_engine;
    }
    if (!engine || !m_loadedForWorkers.load())
        throw WhisperKitServiceError(WhisperKitServiceError::Code::modelNotLoaded);
    if (audioBuffer.empty())
        throw WhisperKitServiceError(WhisperKitServiceError::Code::emptyAudio);
    return engine;
}

QList<SpeechSegment> WhisperKitService::transcribeSegments(const std::vector<float>& audioBuffer,
                                                           const DecodingOptions& options,
                                                           const std::shared_ptr<std::atomic_bool>& cancel)
{
    const std::shared_ptr<SpeechRecognizer> engine = engineForCall(audioBuffer);
    if (qint64(audioBuffer.size()) > windowSamples)
        throw SpeechEngineError(SpeechEngineError::Code::engineFailure,
                                QStringLiteral("%1 samples do not fit one window").arg(audioBuffer.size()));
    DecodingOptions effective = options;
    if (effective.threads <= 0)
        effective.threads = m_config.threads;
    effective.fitAudioContext = effective.fitAudioContext || m_config.fitAudioContext;
    const ComputeGate::Ticket ticket(ComputeGate::shared(), ComputeGate::Priority::speech);
    return engine->transcribeSegments(audioBuffer, effective, cancel);
}

// Where a window of long audio ends, given its words (times relative to
// `pos`). Every word kept must have audio after it inside the window, so its
// punctuation was chosen knowing what followed:
//  - after the last sentence end that has 2 s of audio after it (and lies in
//    the window's last two thirds), in the quietest 200 ms near its end;
//  - else at the quietest 200 ms between two thirds of the window and 1.5 s
//    before its end, keeping the words whose middle lies before it.
WhisperKitService::WindowCut WhisperKitService::chooseCut(const std::vector<float>& audio, qint64 pos, qint64 end,
                                                           const QList<SpeechSegment>& words)
{
    const qint64 length = end - pos;
    if (words.isEmpty())
        return {0, end};  // nothing said in this window
    const qint64 margin = std::min<qint64>(32000, length / 5);
    const qint64 minimum = length / 3;
    static const QRegularExpression sentenceEnd(QStringLiteral("[.?!][\"')\\]]*\\s*$"));
    for (qsizetype i = words.size() - 2; i >= 0; --i) {
        const qint64 e = words[i].endSample;
        if (e > length - margin || e < minimum)
            continue;
        if (!sentenceEnd.match(words[i].text).hasMatch())
            continue;
        const qint64 next = audiolevels::quietestPoint(audio, pos + e - 1600, std::min(pos + e + 6400, words[i + 1].startSample + pos + 1600));
        return {i + 1, std::max(next, pos + e - 1600)};
    }
    // Word times are rough (a word next to a pause often claims part of
    // it), so a word belongs before the cut when its middle does.
    const qint64 cut = audiolevels::quietestPoint(audio, pos + length * 2 / 3, end - std::min<qint64>(24000, margin));
    qsizetype kept = 0;
    while (kept < words.size() && pos + (words[kept].startSample + words[kept].endSample) / 2 < cut)
        ++kept;
    if (kept == 0)
        return {words.size(), end};
    return {kept, cut};
}

QString WhisperKitService::transcribe(const std::vector<float>& audioBuffer, const DecodingOptions& options,
                                      const std::shared_ptr<std::atomic_bool>& cancel)
{
    const std::shared_ptr<SpeechRecognizer> engine = engineForCall(audioBuffer);
    DecodingOptions effective = options;
    if (effective.threads <= 0)
        effective.threads = m_config.threads;
    effective.fitAudioContext = effective.fitAudioContext || m_config.fitAudioContext;
    const qint64 total = qint64(audioBuffer.size());
    const qint64 window = std::clamp<qint64>(m_config.maxWindowSamples, 16000, windowSamples);
    const QString givenPrompt = options.prompt;

    const ComputeGate::Ticket ticket(ComputeGate::shared(), ComputeGate::Priority::speech);
    auto pass = [&](qint64 from, qint64 to) {
        if (from == 0 && to == total)
            return engine->transcribeSegments(audioBuffer, effective, cancel);
        const std::vector<float> slice(audioBuffer.begin() + from, audioBuffer.begin() + to);
        return engine->transcribeSegments(slice, effective, cancel);
    };

    QString result;
    QString context = givenPrompt;
    qint64 pos = 0;
    while (pos < total) {
        const qint64 end = std::min(total, pos + window);
        const bool last = end == total;
        effective.prompt = transcriptjoin::promptFrom(context);
        effective.wordTimes = !last;
        const QList<SpeechSegment> segments = pass(pos, end);
        QString raw;
        qint64 next = end;
        if (last) {
            QStringList texts;
            for (const SpeechSegment& segment : segments)
                texts << segment.text;
            raw = texts.join(QLatin1Char(' '));
        } else {
            const WindowCut cut = chooseCut(audioBuffer, pos, end, segments);
            for (qsizetype i = 0; i < cut.words; ++i)
                raw += segments[i].text;  // words carry their leading space
            next = cut.next;
        }
        const QString piece = cleanUpSpacing(raw);
        if (!piece.isEmpty())
            result = transcriptjoin::join(result, piece);
        context = transcriptjoin::join(context, raw);
        pos = next;
    }
    return result;
}

QFuture<QString> WhisperKitService::transcribeAsync(std::vector<float> audioBuffer, const QString& language,
                                                    std::shared_ptr<std::atomic_bool> cancel)
{
    return QtConcurrent::run([this, audioBuffer = std::move(audioBuffer), language, cancel] {
        return transcribe(audioBuffer, language, cancel);
    });
}

// ---------------------------------------------------------------- models on disk

void WhisperKitService::deleteModel(ModelSize size)
{
    QDir(modelFolder(size)).removeRecursively();
    if (size == m_currentModelSize && m_isModelLoaded) {
        m_loadedForWorkers.store(false);
        setEngine(nullptr);
        QMetaObject::invokeMethod(this, [this] {
            setModelLoaded(false);
            setDownloadProgress(0.0);
        }, Qt::QueuedConnection);
    }
}

QList<ModelSize> WhisperKitService::availableModels() const
{
    QList<ModelSize> sizes;
    for (ModelSize size : ModelSizes::allCases())
        if (QFileInfo(modelFolder(size)).isDir())
            sizes << size;
    return sizes;
}

// ---------------------------------------------------------------- quantized variants

namespace {

// manifest.json "variants": {"q5_1": {...}}, one record per quantized file.
struct VariantRecord {
    QString file;
    qint64 bytes = 0;
    QByteArray sha1;     // of the quantized file, checked at every load
    QByteArray from;     // SHA-1 of the model.bin it was made from
    QString probe;       // ModelProbe verdict; empty: not tried yet
    QString probeDetail;
    QString engine;      // ModelProbe::engineFingerprint() of the trial
};

QJsonObject readManifestObject(const QString& folder)
{
    QFile f(folder + QLatin1Char('/') + manifestFileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

std::optional<VariantRecord> readVariantRecord(const QString& folder, ModelVariant variant)
{
    const QJsonValue v = readManifestObject(folder).value(QStringLiteral("variants")).toObject().value(ModelVariants::rawValue(variant));
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    VariantRecord r;
    r.file = o.value(QStringLiteral("file")).toString();
    r.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble());
    r.sha1 = o.value(QStringLiteral("sha1")).toString().toLatin1().toLower();
    r.from = o.value(QStringLiteral("from")).toString().toLatin1().toLower();
    r.probe = o.value(QStringLiteral("probe")).toString();
    r.probeDetail = o.value(QStringLiteral("probeDetail")).toString();
    r.engine = o.value(QStringLiteral("engine")).toString();
    return r;
}

// Rewrites the manifest with one variant's record replaced (or removed),
// keeping every other key; the file is replaced whole or not at all.
bool writeVariantRecord(const QString& folder, ModelVariant variant, const std::optional<VariantRecord>& record)
{
    QJsonObject manifest = readManifestObject(folder);
    QJsonObject variants = manifest.value(QStringLiteral("variants")).toObject();
    const QString key = ModelVariants::rawValue(variant);
    if (record) {
        QJsonObject o{{QStringLiteral("file"), record->file},
                      {QStringLiteral("bytes"), double(record->bytes)},
                      {QStringLiteral("sha1"), QString::fromLatin1(record->sha1)},
                      {QStringLiteral("from"), QString::fromLatin1(record->from)}};
        if (!record->probe.isEmpty()) {
            o.insert(QStringLiteral("probe"), record->probe);
            o.insert(QStringLiteral("probeDetail"), record->probeDetail);
            o.insert(QStringLiteral("engine"), record->engine);
        }
        variants.insert(key, o);
    } else {
        variants.remove(key);
    }
    if (variants.isEmpty())
        manifest.remove(QStringLiteral("variants"));
    else
        manifest.insert(QStringLiteral("variants"), variants);
    QSaveFile f(folder + QLatin1Char('/') + manifestFileName);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(manifest).toJson()) > 0 && f.commit();
}

// The variant's file as made from the current model.bin: kept when its
// record says it was made from this model.bin and its size matches, else
// made anew (the record then holds no verdict). Throws SpeechError when it
// cannot be made, leaving neither file nor record behind.
VariantRecord currentVariantFile(const QString& folder, const QString& base, const QString& path,
                                 ModelVariant variant, const QByteArray& baseSha1)
{
    // A sideloaded model.bin has no manifest: its own hash ties the variant to it.
    const QByteArray from = baseSha1.isEmpty() ? ggmlmodel::sha1OfFile(base) : baseSha1;
    std::optional<VariantRecord> record = readVariantRecord(folder, variant);
    if (record && !from.isEmpty() && record->from == from && record->bytes > 0
        && QFileInfo(path).size() == record->bytes)
        return *record;
    try {
        const modelquant::Summary made = modelquant::quantizeModel(base, path, variant, baseSha1);
        VariantRecord fresh;
        fresh.file = QFileInfo(path).fileName();
        fresh.bytes = made.outputBytes;
        fresh.sha1 = ggmlmodel::sha1OfFile(path);
        fresh.from = from;
        return fresh;
    } catch (const SpeechError&) {
        QFile::remove(path);  // an older variant of another model.bin
        writeVariantRecord(folder, variant, std::nullopt);
        throw;
    }
}

// manifest.json "autoChoice": [{...}], what the automatic choice found, one
// record per processor model (the newest few), valid for one engine build. The
// comparison depends on the shapes and types of the weights, not on their
// values, so model.bin is known by its size.
struct AutoChoiceRecord {
    QString cpu;         // cpusupport::processorName()
    QString engine;      // ModelProbe::engineFingerprint()
    qint64 modelBytes = 0;
    ModelVariant variant = ModelVariant::f16;
    QJsonObject encoderMs;  // variant name -> best encoder time, of those timed
};

const QString autoChoiceKey = QStringLiteral("autoChoice");
constexpr int autoChoiceRecordsKept = 8;

std::optional<ModelVariant> readAutoChoice(const QString& folder, const QString& cpu, const QString& engine,
                                           qint64 modelBytes)
{
    for (const QJsonValue& v : readManifestObject(folder).value(autoChoiceKey).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("cpu")).toString() == cpu && o.value(QStringLiteral("engine")).toString() == engine
            && qint64(o.value(QStringLiteral("modelBytes")).toDouble()) == modelBytes)
            return ModelVariants::fromRawValue(o.value(QStringLiteral("variant")).toString());
    }
    return std::nullopt;
}

// Puts the record first, replacing any of the same processor (one of an
// older engine build included).
bool writeAutoChoice(const QString& folder, const AutoChoiceRecord& record)
{
    QJsonObject manifest = readManifestObject(folder);
    QJsonArray list{QJsonObject{{QStringLiteral("cpu"), record.cpu},
                                {QStringLiteral("engine"), record.engine},
                                {QStringLiteral("modelBytes"), double(record.modelBytes)},
                                {QStringLiteral("variant"), ModelVariants::rawValue(record.variant)},
                                {QStringLiteral("encoderMs"), record.encoderMs}}};
    for (const QJsonValue& v : manifest.value(autoChoiceKey).toArray()) {
        const QJsonObject o = v.toObject();
        if (list.size() < autoChoiceRecordsKept && o.value(QStringLiteral("cpu")).toString() != record.cpu)
            list.append(o);
    }
    manifest.insert(autoChoiceKey, list);
    QSaveFile f(folder + QLatin1Char('/') + manifestFileName);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(manifest).toJson()) > 0 && f.commit();
}

QString milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 0);
}

}  // namespace

std::unique_ptr<SpeechRecognizer> WhisperKitService::loadQuantizedVariant(ModelSize size, ModelVariant variant,
                                                                          const QByteArray& baseSha1) const
{
    const QString name = ModelVariants::rawValue(variant);
    const QString folder = modelFolder(size);
    const QString path = variantFile(size, variant);
    auto useFullPrecision = [&](const QString& why) -> std::unique_ptr<SpeechRecognizer> {
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("Loading the f16 model instead of %1: ").arg(name), why);
        return nullptr;
    };

    std::optional<VariantRecord> record;
    try {
        record = currentVariantFile(folder, modelFile(size), path, variant, baseSha1);
    } catch (const SpeechError& e) {
        return useFullPrecision(QStringLiteral("it could not be made (%1)").arg(e.message()));
    }

    const QString engine = ModelProbe::engineFingerprint();
    if (record->probe.isEmpty() || record->engine != engine) {
        const ModelProbe::Result trial = m_config.probeModel(path, m_config.threads, false);
        if (trial.started) {
            record->probe = ModelProbe::verdictName(trial.verdict);
            record->probeDetail = trial.detail;
            record->engine = engine;
        }
        // Without a verdict on record the trial simply runs again next time.
        writeVariantRecord(folder, variant, record);
        if (!trial.passed())
            return useFullPrecision(ModelProbe::describe(trial));
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("Using the %1 model: ").arg(name),
                      QStringLiteral("it passed a trial run in %1 ms").arg(trial.elapsedMs));
    } else if (record->probe != ModelProbe::verdictName(ModelProbe::Verdict::ok)) {
        ModelProbe::Result earlier;
        earlier.started = true;
        earlier.verdict = ModelProbe::verdictFromName(record->probe).value_or(ModelProbe::Verdict::failed);
        earlier.detail = record->probeDetail;
        return useFullPrecision(ModelProbe::describe(earlier));
    }

    try {
        return loadEngineFromFile(path, record->sha1);
    } catch (const SpeechError& e) {
        // Damaged since its trial: made again at the next load.
        QFile::remove(path);
        writeVariantRecord(folder, variant, std::nullopt);
        return useFullPrecision(QStringLiteral("it did not load (%1)").arg(e.message()));
    }
}

ModelVariant WhisperKitService::chooseVariant(ModelSize size, const QByteArray& baseSha1,
                                              const std::shared_ptr<std::atomic_bool>& cancel) const
{
    const QList<ModelVariant> candidates = variantchoice::candidates(size);
    if (candidates.isEmpty())
        return ModelVariant::f16;
    const QString folder = modelFolder(size);
    const QString base = modelFile(size);
    AutoChoiceRecord choice;
    choice.cpu = cpusupport::processorName();
    choice.engine = ModelProbe::engineFingerprint();
    choice.modelBytes = QFileInfo(base).size();
    const std::optional<ModelVariant> known = readAutoChoice(folder, choice.cpu, choice.engine, choice.modelBytes);
    if (known && (*known == ModelVariant::f16 || candidates.contains(*known)))
        return *known;

    const QString service = QStringLiteral("WhisperKitService");
    auto checkCancel = [&] {
        if (cancel && cancel->load())
            throw SpeechEngineError(SpeechEngineError::Code::cancelled);
    };
    // Every file is timed with the same number of threads.
    const int threads = m_config.threads > 0 ? m_config.threads : idlecores::threadsForNextPass();
    const ModelProbe::Result f16 = m_config.probeModel(base, threads, true);
    checkCancel();
    if (!f16.passed() || f16.encoderMs <= 0.0) {
        // Nothing learnt about the variants: timed again at the next load.
        console::line(service, QStringLiteral("Loading the f16 model without timing the others: "),
                      f16.passed() ? QStringLiteral("its encoder time was not reported") : ModelProbe::describe(f16));
        return ModelVariant::f16;
    }
    QList<variantchoice::Measurement> measured{{ModelVariant::f16, true, f16.encoderMs}};
    choice.encoderMs.insert(ModelVariants::rawValue(ModelVariant::f16), f16.encoderMs);
    QStringList failures;  // "q8_0: it crashed …"
    for (ModelVariant variant : candidates) {
        const QString name = ModelVariants::rawValue(variant);
        const QString path = variantFile(size, variant);
        VariantRecord record;
        try {
            record = currentVariantFile(folder, base, path, variant, baseSha1);
        } catch (const SpeechError& e) {
            measured.append({variant, false, 0.0});
            failures << QStringLiteral("%1 could not be made (%2)").arg(name, e.message());
            continue;
        }
        checkCancel();
        const ModelProbe::Result trial = m_config.probeModel(path, threads, true);
        checkCancel();
        if (!trial.started) {
            console::line(service, QStringLiteral("Loading the f16 model without timing %1: ").arg(name), ModelProbe::describe(trial));
            return ModelVariant::f16;
        }
        record.probe = ModelProbe::verdictName(trial.verdict);
        record.probeDetail = trial.detail;
        record.engine = choice.engine;
        writeVariantRecord(folder, variant, record);
        measured.append({variant, trial.passed(), trial.encoderMs});
        if (!trial.passed())
            failures << name + QStringLiteral(": ") + ModelProbe::describe(trial);
        else if (trial.encoderMs > 0.0)
            choice.encoderMs.insert(name, trial.encoderMs);
        else
            failures << name + QStringLiteral(": its encoder time was not reported");
    }

    choice.variant = variantchoice::choose(size, measured);
    writeAutoChoice(folder, choice);
    // A variant that lost is not kept on disk; one the user picks later is made again.
    for (ModelVariant variant : candidates) {
        if (variant == choice.variant)
            continue;
        QFile::remove(variantFile(size, variant));
        writeVariantRecord(folder, variant, std::nullopt);
    }

    QStringList times;
    for (auto it = choice.encoderMs.constBegin(); it != choice.encoderMs.constEnd(); ++it)
        times << QStringLiteral("%1 %2").arg(it.key(), milliseconds(it.value().toDouble()));
    QString detail = QStringLiteral("timed on this processor, encoder %1").arg(times.join(QStringLiteral(", ")));
    if (!failures.isEmpty())
        detail += QStringLiteral("; ") + failures.join(QStringLiteral("; "));
    console::line(service, QStringLiteral("Using the %1 model: ").arg(ModelVariants::rawValue(choice.variant)), detail);
    return choice.variant;
}
