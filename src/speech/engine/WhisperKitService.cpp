// Configuration, published state and loading: the load runs on the load
// pool and hands its engine back queued. (The other jobs: see the header.)
#include "speech/engine/WhisperKitService.h"

#include "core/Shared.h"
#include "speech/engine/CpuSupport.h"
#include "speech/engine/ModelManifest.h"

#include "settings/ConsoleLine.h"
#include "settings/UserPreferences.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent>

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

WhisperKitService::Config WhisperKitService::defaultConfig()
{
    Config c;
    c.modelsDirectory = defaultModelsDirectory();
    // The URL and the variant are read from the preferences each time a load starts, not when the
    // config is built, so a changed preference applies to the next load. A blank URL falls back to
    // the built-in default.
    c.downloadBaseUrl = [] {
        const QString url = UserPreferences::shared().modelDownloadBaseUrl().trimmed();
        return url.isEmpty() ? defaultDownloadBaseUrl() : url;
    };
    c.sha1 = &WhisperKitService::publishedSha1;
    c.modelVariant = [] { return UserPreferences::shared().modelVariant(); };
    return c;
}

WhisperKitService::WhisperKitService() : WhisperKitService(defaultConfig()) {}

// Each hook left empty gets a default here, so later code calls them without checking: the default
// download URL and checksums, WhisperEngine::load, f16, and a ModelProbe child process.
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
            // The timeout grows by one millisecond per 2000 bytes of file, so a 500 MB file gets
            // 250 s unless the default is longer.
            return ModelProbe(ModelProbe::defaultCommand(), timeoutMs).run(path, threads, timeEncoder);
        };
    QDir().mkpath(m_config.modelsDirectory);  // a failure shows up when a model is needed
    // With one thread, loads run one after another, so a newer load waits behind an older one that
    // startLoad has already asked to stop.
    m_loadPool.setMaxThreadCount(1);
    // An unsupported processor is only logged, and the service is still built; prepareEngine
    // checks the processor again before each load.
    const QString missing = cpusupport::missingFeatures();
    if (!missing.isEmpty())
        console::line(QStringLiteral("WhisperKitService"), QStringLiteral("Unsupported processor: "),
                      QStringLiteral("missing ") + missing + QStringLiteral("; speech recognition is unavailable"));
}

WhisperKitService::~WhisperKitService()
{
    // Load jobs capture `this`, so the destructor waits for them to end before the members go
    // away.
    m_loadPool.waitForDone();
}

WhisperKitService& WhisperKitService::shared()
{
    return sharedInstance<WhisperKitService>();
}

// ---------------------------------------------------------------- published state

void WhisperKitService::setModelLoaded(bool loaded)
{
    // The atomic copy for other threads is stored even when nothing changed, while the signal
    // fires only on a change.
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
        // The old engine is taken out under the lock but released after it, so freeing a model
        // does not hold the mutex that guards m_engine. A caller still holding its own reference
        // keeps that model alive.
        old = std::exchange(m_engine, std::move(engine));
    }
    // `old` is released here, or by a transcription still holding it.
}

void WhisperKitService::deleteModel(ModelSize size)
{
    QDir(modelFolder(size)).removeRecursively();
    // Only the model in use is unloaded. Workers see it gone at once and the engine is dropped,
    // while the published properties and their signals change later, queued to the object's
    // thread.
    if (size == m_currentModelSize && m_isModelLoaded) {
        m_loadedForWorkers.store(false);
        setEngine(nullptr);
        QMetaObject::invokeMethod(this, [this] {
            setModelLoaded(false);
            setDownloadProgress(0.0);
        }, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------- loading

void WhisperKitService::beginLoad()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Bumping the generation marks any load still running as overtaken, so its result is ignored
    // when it arrives; its cancel flag is set as well.
    ++m_loadGeneration;
    if (m_loadCancel)
        m_loadCancel->store(true);
    m_loadedForWorkers.store(false);
    setEngine(nullptr);
    setModelLoaded(false);
    setDownloadProgress(0.0);
}

// A null size, as in a load from an arbitrary file, keeps the current size.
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
    // Progress is derived only when the total is known, so 50 of 200 MB gives 0.25. The status
    // signal fires either way.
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

// SpeechError messages reach the user as they are, and any other exception gets a generic text.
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
    // Each load takes a new generation and its own cancel flag. Its result compares the generation
    // with m_loadGeneration to tell whether it is still the newest.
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
            // A cancel that arrives after the work has finished still discards the engine, so a
            // stopped load never replaces the model in use.
            if (cancel->load())
                throw SpeechEngineError(SpeechEngineError::Code::cancelled);
        } catch (...) {
            engine.reset();
            error = std::current_exception();
        }
        // The outcome is posted to the object's thread, where all published state changes.
        QMetaObject::invokeMethod(this, [this, size, generation, promise, engine, error] {
            // A load overtaken by a newer one finishes quietly; the newer one
            // owns the published state.
            const bool newest = generation == m_loadGeneration;
            if (error) {
                if (newest) {
                    m_loadingSize.reset();
                    m_downloadedBytes = m_downloadTotalBytes = 0;
                    m_lastLoadError = isCancellation(error) ? QString() : userText(error);
                    // A failed load never calls setEngine, so an earlier engine stays in place.
                    // Progress therefore returns to full while a model is loaded and to zero
                    // otherwise, and a cancellation leaves no error text.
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
            // The future finishes in every case, including an overtaken load whose engine is just
            // released.
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

QFuture<void> WhisperKitService::loadModel(ModelSize size)
{
    const QString baseUrl = m_config.downloadBaseUrl();  // preferences live on this thread
    const ModelVariantChoice variant = m_config.modelVariant();
    // This works because startLoad raises m_loadGeneration by exactly one on this same thread, so
    // the progress callback can tell its own load from a newer one.
    const quint64 generation = m_loadGeneration + 1;  // the one startLoad() is about to take
    return startLoad(size, [this, size, baseUrl, variant, generation](const std::shared_ptr<std::atomic_bool>& cancel) {
        ModelDownloader::Settings download = m_config.download;
        download.cancel = cancel;
        // Progress reaches the main thread at most ten times a second.
        auto lastPost = std::make_shared<QElapsedTimer>();
        download.progress = [this, generation, lastPost](qint64 received, qint64 total) {
            // Posts are limited to one per 100 ms. The first report and the final one, where
            // received equals total, always go through.
            if (lastPost->isValid() && lastPost->elapsed() < 100 && received != total)
                return;
            lastPost->start();
            QMetaObject::invokeMethod(this, [this, generation, received, total] {
                // Reports from an overtaken or finished load are dropped.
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
        // installModelFile runs first, on the pool thread and with the same cancel flag.
        // prepareEngine then gets an empty base URL.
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
    // This runs on the calling thread. beginLoad drops the current engine first, so if
    // prepareEngine throws, the service stays unloaded with zero progress.
    beginLoad();
    std::shared_ptr<SpeechRecognizer> engine =
        prepareEngine(size, m_config.downloadBaseUrl(), m_config.modelVariant(), m_config.download);
    finishLoad(std::move(engine), size);
}

void WhisperKitService::loadModelFileBlocking(const QString& path)
{
    beginLoad();
    // No checksum is passed, and the current size stays as it was.
    std::shared_ptr<SpeechRecognizer> engine = loadEngineFromFile(path, {});
    finishLoad(std::move(engine), std::nullopt);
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
    // The expected checksum is read from the size folder's manifest, not from the config.
    const QByteArray sha1 = ModelManifest::read(modelFolder(size)).model().sha1;
    // An automatic choice goes through chooseVariant with the load's cancel flag, and a picked
    // variant is used as it is.
    const ModelVariant variant = choice.isAutomatic() ? chooseVariant(size, sha1, download.cancel) : *choice.picked();
    // If the quantized variant gives no engine, the size's main model file is loaded below
    // instead.
    if (ModelVariants::isQuantized(variant))
        if (std::unique_ptr<SpeechRecognizer> engine = loadQuantizedVariant(size, variant, sha1))
            return engine;
    return loadEngineFromFile(file, sha1);
}
