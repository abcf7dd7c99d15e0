/*
 * Keeps a fixed list of recommended GGUF models, each with its expected byte size and SHA-256 sum,
 * and manages their files in one folder. folder() returns the override set by setFolder, or else a
 * subfolder of the generic data location, and every path below is derived from it, so changing the
 * folder between calls changes where each function looks. download writes to a ".partial" file
 * beside the target, checks its size and checksum, and only then renames it into place. That
 * ordering is what lets isDownloaded trust a size match alone.
 */
#include "llm/LocalModelCatalog.h"

#include "speech/engine/ModelDownloader.h"
#include "speech/engine/SpeechErrors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace localmodels {

namespace {

// Guards folderOverride, so a read in folder() and a write in setFolder on different threads never
// overlap.
QMutex folderMutex;
QString folderOverride;

// Streams the file through the hash instead of reading it whole. A file that cannot be opened or
// read yields an empty array, which never equals a listed sum, so download refuses it.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

}  // namespace

// Sizes and SHA-256 sums are those published for the pinned revisions in the
// addresses (the files are stored with Git LFS, whose pointer carries both).
// The downloads themselves could not be tried where this was written.
const QList<RecommendedLanguageModel>& recommended()
{
    // Built once on first use. Callers get a reference, so looping over the list copies nothing.
    static const QList<RecommendedLanguageModel> list{
        {QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m"), QStringLiteral("Qwen2.5 0.5B Instruct"),
         QStringLiteral("Small and quick; good for Clean and short rewrites (about 490 MB)."),
         QUrl(QStringLiteral("https://huggingface.co/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/"
                             "9217f5db79a29953eb74d5343926648285ec7e67/qwen2.5-0.5b-instruct-q4_k_m.gguf")),
         491400032, QByteArrayLiteral("74a4da8c9fdbcd15bd1f6d01d621410d31c6fc00986f5eb687824e7b93d7a9db"),
         QStringLiteral("qwen2.5-0.5b-instruct-q4_k_m.gguf")},
        {QStringLiteral("qwen2.5-1.5b-instruct-q4_k_m"), QStringLiteral("Qwen2.5 1.5B Instruct"),
         QStringLiteral("Better writing and translation, about three times slower (about 1.1 GB)."),
         QUrl(QStringLiteral("https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/"
                             "91cad51170dc346986eccefdc2dd33a9da36ead9/qwen2.5-1.5b-instruct-q4_k_m.gguf")),
         1117320736, QByteArrayLiteral("6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e"),
         QStringLiteral("qwen2.5-1.5b-instruct-q4_k_m.gguf")},
    };
    return list;
}

// Linear search by exact id; an unknown id gives nullopt. A match is returned as a copy.
std::optional<RecommendedLanguageModel> find(const QString& id)
{
    for (const RecommendedLanguageModel& m : recommended())
        if (m.id == id)
            return m;
    return std::nullopt;
}

QString folder()
{
    QMutexLocker lock(&folderMutex);
    // An empty override means none, so setFolder with an empty string restores the default
    // location.
    if (!folderOverride.isEmpty())
        return folderOverride;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Wendra/LanguageModels");
}

void setFolder(const QString& path)
{
    QMutexLocker lock(&folderMutex);
    folderOverride = path;
}

QString pathFor(const RecommendedLanguageModel& model)
{
    return folder() + QLatin1Char('/') + model.fileName;
}

bool isDownloaded(const RecommendedLanguageModel& model)
{
    const QFileInfo info(pathFor(model));
    // Only the size is compared here. The checksum was checked before the rename in download, so a
    // file of the right size that was put there some other way also counts.
    return info.isFile() && info.size() == model.bytes;
}

std::optional<RecommendedLanguageModel> recommendedAt(const QString& path)
{
    // Compares absolute paths without resolving links, so a relative path matches only when it
    // resolves against the current directory to the same spelling.
    const QString canonical = QFileInfo(path).absoluteFilePath();
    for (const RecommendedLanguageModel& m : recommended())
        if (QFileInfo(pathFor(m)).absoluteFilePath() == canonical)
            return m;
    return std::nullopt;
}

std::optional<QString> download(const RecommendedLanguageModel& model, const DownloadSettings& settings)
{
    const QString target = pathFor(model);
    const QString partial = target + QStringLiteral(".partial");
    if (!QDir().mkpath(folder()))
        return QStringLiteral("The folder %1 cannot be created.").arg(folder());
    ModelDownloader::Settings s;
    s.progress = settings.progress;
    s.cancel = settings.cancel;
    // Caps the transfer at the published size, so an oversized reply cannot fill the disk before
    // the size check below.
    s.maxBytes = model.bytes;  // a server sending more is cut off there
    try {
        // ModelDownloader checks SHA-1 sums; this file is checked by SHA-256 below.
        ModelDownloader(s).download(model.url, partial, QByteArray());
    } catch (const SpeechError& e) {
        // The .partial file is left in place here, unlike in the mismatch branch, so the next
        // attempt can resume from it.
        return QStringLiteral("Downloading %1 failed: %2").arg(model.name, e.message());
    }
    const qint64 got = QFileInfo(partial).size();
    // The size is compared first, so a wrong-sized file is never hashed. A mismatch deletes the
    // partial file, so a retry starts over rather than resuming from bad bytes.
    if (got != model.bytes || sha256Of(partial) != model.sha256) {
        QFile::remove(partial);
        return QStringLiteral("The download of %1 is not the published file (its size or checksum differs); it was "
                              "deleted. Try again later.")
            .arg(model.name);
    }
    // QFile::rename fails when the destination exists, so any old file is removed first. If the
    // rename still fails, the verified .partial file stays behind.
    QFile::remove(target);
    if (!QFile::rename(partial, target))
        return QStringLiteral("The downloaded file could not be moved to %1.").arg(target);
    return std::nullopt;
}

std::optional<QString> remove(const RecommendedLanguageModel& model)
{
    // Runs whether or not a partial file exists; its result is ignored.
    QFile::remove(pathFor(model) + QStringLiteral(".partial"));
    const QString path = pathFor(model);
    // A file that is already gone is not an error.
    if (QFile::exists(path) && !QFile::remove(path))
        return QStringLiteral("%1 could not be deleted.").arg(path);
    return std::nullopt;
}

}  // namespace localmodels
