#pragma once

#include "settings/ModelSize.h"
#include "settings/ModelVariant.h"
#include "speech/engine/ModelDownloader.h"
#include "speech/engine/ModelProbe.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperEngine.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The app's only door to speech recognition (whisper.cpp underneath).
//
// Lives on the main thread. Published state (isModelLoaded,
// downloadProgress, currentModelSize) is written on the main thread only and
// announced by the *Changed signals. Long work runs elsewhere:
//   - loadModel() downloads (if needed), validates, loads and prewarms on a
//     worker and hands the result back queued;
//   - transcribe() is called from any worker thread and blocks it; engine
//     calls (and the chunks of one call) are serialised by a mutex.
//
// Models live in <models directory>/<identifier>/model.bin with a
// manifest.json (source, size, bytes, sha1). A ggml file dropped into such a
// folder is used as it is ("sideloading"). A quantized variant preferred by
// Config::modelVariant is made beside it (model-q8_0.bin, model-q5_1.bin),
// tried once in a child process and loaded only if that trial passed; the
// manifest's "variants" remember each file's SHA-1 and its trial's verdict.
// The automatic choice times f16 and the variants within the quality limit
// (variantchoice) in those child processes the first time a size is loaded
// on a processor, loads the faster and remembers it in the manifest's
// "autoChoice" per processor model and engine build (ModelManifest reads
// and writes that file).
//
// The work is split by job: configuration, published state and loading in
// WhisperKitService.cpp, downloads and imports in
// WhisperKitServiceInstall.cpp, the models on disk and their variants in
// WhisperKitServiceModels.cpp, transcription in
// WhisperKitServiceTranscribe.cpp (windows cut by windowcut::choose). No
// file calls into one listed before it.
class WhisperKitService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isModelLoaded READ isModelLoaded NOTIFY isModelLoadedChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(ModelSize currentModelSize READ currentModelSize NOTIFY currentModelSizeChanged)
public:
    // The most audio one engine pass takes: the model's 30 s window.
    static constexpr qint64 windowSamples = 480000;

    struct Config {
        QString modelsDirectory;                      // created if missing
        std::function<QString()> downloadBaseUrl;     // read on the main thread at each load
        std::function<QByteArray(ModelSize)> sha1;    // published checksum of a size's file
        ModelDownloader::Settings download;
        bool prewarm = true;
        // Engine threads per call; 0 = the cores other programs leave idle,
        // chosen at the start of each pass. Tests that run side by side use
        // 1: whisper.cpp's threads spin at every step and crawl when they
        // outnumber free cores.
        int threads = 0;
        // Longest stretch of audio sent to the engine at once; tests force
        // shorter windows to put cuts where they want them.
        qint64 maxWindowSamples = windowSamples;
        // Fit the encoder's window to each clip instead of always 30 s
        // (DecodingOptions::fitAudioContext) for every call.
        bool fitAudioContext = false;
        // Opens a model file; sha1 is empty when nothing is known about it.
        // Default: WhisperEngine::load. Tests put a scripted recogniser here.
        std::function<std::unique_ptr<SpeechRecognizer>(const QString& path, const QByteArray& sha1)> openModel;
        // Weights to load for a size, read on the main thread at each load.
        // Default here: f16; defaultConfig() reads the user's preference
        // (automatic unless the user picked one).
        std::function<ModelVariantChoice()> modelVariant;
        // The trial run of a file, with `threads` engine threads (0: the
        // child's idle cores), timing the encoder too when asked (the
        // automatic choice). Default: ModelProbe in a child process, at
        // least 180 s (half a second per MB of the file) before it is
        // called hung.
        std::function<ModelProbe::Result(const QString& path, int threads, bool timeEncoder)> probeModel;
    };

    // Production configuration: the XDG data folder, the preference's base
    // address and the published checksums.
    static Config defaultConfig();
    static QString defaultModelsDirectory();    // $XDG_DATA_HOME/Wendra/Models
    static QString defaultDownloadBaseUrl();    // the official ggml Whisper files
    static QByteArray publishedSha1(ModelSize size);
    static QString remoteFileName(ModelSize size);  // "ggml-small.bin", "ggml-medium.bin"

    explicit WhisperKitService(Config config, QObject* parent = nullptr);
    WhisperKitService();  // defaultConfig(); used by shared()
    ~WhisperKitService() override;
    static WhisperKitService& shared();

    bool isModelLoaded() const { return m_isModelLoaded; }
    double downloadProgress() const { return m_downloadProgress; }
    ModelSize currentModelSize() const { return m_currentModelSize; }
    QString modelDirectory() const { return m_config.modelsDirectory; }
    QString modelFolder(ModelSize size) const;  // modelDirectory()/identifier
    QString modelFile(ModelSize size) const;    // modelFolder(size)/model.bin
    QString variantFile(ModelSize size, ModelVariant variant) const;  // model.bin for f16, else model-<variant>.bin

    // Main thread. Downloads (if needed), validates, loads and prewarms on a
    // worker; the model in use stays loaded and answers transcriptions until
    // the new one is ready, then is swapped out (so both are in memory for a
    // moment). Meanwhile loadingSize(), downloadedBytes() and
    // downloadProgress() tell how far it got. The future finishes after the
    // published state was updated; on failure it holds the SpeechError
    // (result() / waitForFinished() rethrow it), lastLoadError() says it in
    // the user's words and the working model (if any) stays. When loads
    // overlap, the one started last decides the published state.
    QFuture<void> loadModel(ModelSize size);
    // Main thread. Takes a ggml file the user already has as the model of
    // `size`: checks that it is a Whisper model the engine can load, copies it
    // into the models folder with a manifest recording its SHA-1 (any model
    // of that size there is replaced), then loads it as loadModel() does.
    QFuture<void> importModel(const QString& path, ModelSize size);
    // Main thread. Stops the running load or import; its future fails with
    // SpeechEngineError::cancelled and nothing it had written is kept.
    void cancelLoad();
    // The size a load is busy with, if any.
    std::optional<ModelSize> loadingSize() const { return m_loadingSize; }
    // Bytes of the model file downloaded so far and its whole size (0 when
    // unknown), for the running load.
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    qint64 downloadTotalBytes() const { return m_downloadTotalBytes; }
    // Why the last load failed, in the user's words; empty after a success,
    // a cancellation or when a new load starts.
    QString lastLoadError() const { return m_lastLoadError; }

    // The same steps on the calling (main) thread, for the command line.
    // Throws SpeechError.
    void loadModelBlocking(ModelSize size);
    // Loads a ggml file from anywhere (wendra-cli --model, benchmarks);
    // currentModelSize is left as it is.
    void loadModelFileBlocking(const QString& path);

    // Any thread; blocks the caller. Empty language = the engine detects it.
    // Throws WhisperKitServiceError (modelNotLoaded before emptyAudio) or the
    // engine's SpeechEngineError (cancelled when *cancel becomes true: the
    // engine stops at its next step, within milliseconds).
    //
    // Up to 30 s is one pass. Longer audio is taken in windows of at most
    // 30 s, decoded with word times; each window keeps only words that have
    // audio after them inside it (so their punctuation was chosen knowing
    // what followed) and ends after the last sentence end with 2 s after it,
    // or else at the quietest 200 ms of its last third (windowcut::choose). Each
    // window is decoded with the text before it as context; window texts are
    // cleaned on their own (unless options.cleanUp is off), empty ones
    // dropped, and joined with one space, mended at the join
    // (transcriptjoin::join).
    QString transcribe(const std::vector<float>& audioBuffer, const QString& language = {},
                       const std::shared_ptr<std::atomic_bool>& cancel = {});
    QString transcribe(const std::vector<float>& audioBuffer, const DecodingOptions& options,
                       const std::shared_ptr<std::atomic_bool>& cancel = {});
    // One pass over at most 30 s (longer audio throws emptyAudio's sibling
    // engineFailure), returning the recogniser's raw segments with their
    // places in `audioBuffer`. Live transcription builds on these.
    QList<SpeechSegment> transcribeSegments(const std::vector<float>& audioBuffer, const DecodingOptions& options,
                                            const std::shared_ptr<std::atomic_bool>& cancel = {});
    // transcribe() on the global thread pool.
    QFuture<QString> transcribeAsync(std::vector<float> audioBuffer, const QString& language = {},
                                     std::shared_ptr<std::atomic_bool> cancel = {});

    // Main thread.
    void deleteModel(ModelSize size);
    QList<ModelSize> availableModels() const;

    static QString cleanUpSpacing(const QString& text);

signals:
    void isModelLoadedChanged(bool loaded);
    void downloadProgressChanged(double progress);
    void currentModelSizeChanged(ModelSize size);
    // loadingSize, downloadedBytes, downloadTotalBytes or lastLoadError changed.
    void loadStatusChanged();

private:
    // Worker-safe: everything they need from the main thread is passed in.
    std::unique_ptr<SpeechRecognizer> prepareEngine(ModelSize size, const QString& baseUrl, ModelVariantChoice choice,
                                                    const ModelDownloader::Settings& download) const;
    std::unique_ptr<SpeechRecognizer> loadEngineFromFile(const QString& path, const QByteArray& sha1) const;
    // The preferred quantized variant of an installed size, made and tried
    // first when needed; null (after one console line saying why) when the
    // full-precision file is to be loaded instead.
    std::unique_ptr<SpeechRecognizer> loadQuantizedVariant(ModelSize size, ModelVariant variant,
                                                           const QByteArray& baseSha1) const;
    // The automatic choice for an installed size: remembered for this
    // processor and engine, or else timed now (one console line with the
    // times) and remembered; a variant that lost is removed from disk.
    ModelVariant chooseVariant(ModelSize size, const QByteArray& baseSha1,
                               const std::shared_ptr<std::atomic_bool>& cancel) const;
    void beginLoad();
    // Shared by loadModel() and importModel(): `work` runs on the load pool
    // and returns the new engine.
    QFuture<void> startLoad(ModelSize size,
                            std::function<std::unique_ptr<SpeechRecognizer>(const std::shared_ptr<std::atomic_bool>& cancel)> work);
    void installModelFile(const QString& source, ModelSize size, const std::shared_ptr<std::atomic_bool>& cancel) const;
    void downloadModel(ModelSize size, const QString& baseUrl, const ModelDownloader::Settings& settings) const;
    void setDownloadBytes(qint64 received, qint64 total);
    void finishLoad(std::shared_ptr<SpeechRecognizer> engine, std::optional<ModelSize> size);
    void setEngine(std::shared_ptr<SpeechRecognizer> engine);
    void setModelLoaded(bool loaded);
    void setDownloadProgress(double progress);
    void setCurrentModelSize(ModelSize size);

    Config m_config;
    bool m_isModelLoaded = false;
    double m_downloadProgress = 0.0;
    ModelSize m_currentModelSize = ModelSize::small;

    mutable std::mutex m_engineRefMutex;          // guards m_engine (the pointer only)
    std::shared_ptr<SpeechRecognizer> m_engine;
    std::atomic_bool m_loadedForWorkers{false};  // mirror of isModelLoaded for worker threads
    // Engine calls take ComputeGate::shared(): one computation at a time in
    // the whole process, speech first.
    std::shared_ptr<SpeechRecognizer> engineForCall(const std::vector<float>& audioBuffer) const;
    static QString modelFileName();  // "model.bin"
    quint64 m_loadGeneration = 0;                // main thread only
    std::optional<ModelSize> m_loadingSize;      // main thread only
    qint64 m_downloadedBytes = 0;
    qint64 m_downloadTotalBytes = 0;
    QString m_lastLoadError;
    std::shared_ptr<std::atomic_bool> m_loadCancel;  // of the newest load
    QThreadPool m_loadPool;
};
