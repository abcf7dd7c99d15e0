// Downloads and imports: a model arrives in a hidden staging folder beside
// its final one, with its manifest, and takes that folder's place in one
// rename.
#include "speech/engine/WhisperKitService.h"

#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/ModelManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

namespace {

[[noreturn]] void fileSystemError(const QString& what)
{
    throw SpeechEngineError(SpeechEngineError::Code::fileSystemError, what);
}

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

QString WhisperKitService::remoteFileName(ModelSize size)
{
    return size == ModelSize::small ? QStringLiteral("ggml-small.bin") : QStringLiteral("ggml-medium.bin");
}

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
    const QString target = staging + QLatin1Char('/') + modelFileName();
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

    ModelManifest::ModelRecord manifest;
    manifest.source = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()).toString();
    manifest.size = ModelSizes::rawValue(size);
    manifest.bytes = info.fileSize;
    manifest.sha1 = hash.result().toHex();
    if (!ModelManifest::writeNew(staging, manifest)) {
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

    ModelManifest::ModelRecord manifest;
    manifest.source = url.toString();
    manifest.size = ModelSizes::rawValue(size);
    manifest.bytes = QFileInfo(partial).size();
    manifest.sha1 = sha1.toLower();
    const QString stagedModel = staging + QLatin1Char('/') + modelFileName();
    QFile::remove(stagedModel);
    if (!QFile::rename(partial, stagedModel) || !ModelManifest::writeNew(staging, manifest)) {
        QDir(staging).removeRecursively();
        fileSystemError(QStringLiteral("cannot finish %1").arg(staging));
    }
    moveIntoPlace(staging, folder);
}
