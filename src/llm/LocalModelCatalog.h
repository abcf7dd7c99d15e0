#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The language models recommended for formatting on this computer, and
// their files: downloaded into <data>/Wendra/LanguageModels, resumable (a
// cut download continues from its .partial file), checked against the
// published size and SHA-256 before the file takes its name, deletable. A
// GGUF file the user already has is used where it is (its path is the
// localFormattingModel preference) and is never deleted by Wendra.
struct RecommendedLanguageModel {
    QString id;           // stable, e.g. "qwen2.5-0.5b-instruct-q4_k_m"
    QString name;         // shown, e.g. "Qwen2.5 0.5B Instruct"
    QString description;  // one line for the picker
    QUrl url;
    qint64 bytes = 0;
    QByteArray sha256;    // hex, lower case
    QString fileName;
};

namespace localmodels {

const QList<RecommendedLanguageModel>& recommended();
std::optional<RecommendedLanguageModel> find(const QString& id);

// Where downloads go; a test or the CLI may point it elsewhere.
QString folder();
void setFolder(const QString& folder);

QString pathFor(const RecommendedLanguageModel& model);
// The file is there with its full size (its checksum was checked when it arrived).
bool isDownloaded(const RecommendedLanguageModel& model);
// The recommended model whose file this is, if any.
std::optional<RecommendedLanguageModel> recommendedAt(const QString& path);

struct DownloadSettings {
    std::function<void(qint64 received, qint64 total)> progress;  // on the downloading thread
    std::shared_ptr<std::atomic_bool> cancel;
};
// Blocks the calling thread (a worker). Nothing on success, else what went
// wrong in the user's words (a cut transfer keeps its bytes for a resume).
std::optional<QString> download(const RecommendedLanguageModel& model, const DownloadSettings& settings);
// Also removes a partial download.
std::optional<QString> remove(const RecommendedLanguageModel& model);

}  // namespace localmodels
