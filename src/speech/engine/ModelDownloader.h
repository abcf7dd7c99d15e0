#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

// Downloads one model file over HTTP(S), blocking the calling thread (which
// must not be the thread of any QObject the transfer needs; the service runs
// it on a worker). Resumable: bytes already in `partialPath` are kept and the
// rest is asked for with an HTTP range. The SHA-1 of the whole file is
// checked before download() returns.
//
// Failures throw SpeechEngineError:
//   networkError / downloadStalled  - the partial file is kept for a later resume
//   httpError, checksumMismatch, insufficientDiskSpace, fileSystemError,
//   cancelled                        - the partial file is removed
// A partial file that holds no byte is never left behind.
class ModelDownloader {
public:
    struct Settings {
        // No byte for this long ends the attempt as stalled.
        int stallTimeoutMs = 30000;
        // The most bytes the file may have (the catalogue's size); a server
        // that announces or sends more is cut off with httpError and the
        // partial file removed. 0: no bound.
        qint64 maxBytes = 0;
        // Attempts in one call; a dropped connection that had delivered data
        // is resumed at once, up to this many times in all.
        int maxAttempts = 3;
        // Free bytes on the volume holding a folder; default QStorageInfo.
        std::function<qint64(const QString& folder)> freeBytes;
        // Called on the downloading thread as bytes arrive: bytes of the file
        // present so far (a resumed part included) and the whole file's size
        // (0 while the server has not said).
        std::function<void(qint64 received, qint64 total)> progress;
        // Set from any thread to stop the transfer within 100 ms.
        std::shared_ptr<std::atomic_bool> cancel;
    };

    ModelDownloader();
    explicit ModelDownloader(Settings settings);
    void download(const QUrl& url, const QString& partialPath, const QByteArray& expectedSha1Hex);

private:
    enum class Outcome { done, retryable };
    Outcome attempt(const QUrl& url, const QString& partialPath, bool* madeProgress);
    Settings m_settings;
};
