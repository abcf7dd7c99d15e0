/*
 * Fetches a file into a partial path with resumable HTTP range requests, retries, and then checks
 * the file's SHA-1. download() calls attempt() in a loop. Each attempt opens the partial file for
 * appending, asks for the bytes past its current size and runs a local QEventLoop until the reply
 * finishes or is aborted by the stall timer, the cancel poll, or a header or write failure. The
 * lambdas in attempt() share its local flags (failure, stalled, restart416, cancelled), which are
 * turned into a single thrown SpeechEngineError after the loop, in a fixed order. download() uses
 * the error code and whether bytes arrived to decide whether to keep the file and try again.
 */
#include "speech/engine/ModelDownloader.h"

#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/SpeechErrors.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimer>
#include <optional>

namespace {

// Room kept free beyond the model itself, for the manifest and the system.
constexpr qint64 diskMargin = 16 * 1024 * 1024;

// Returns -1 when QStorageInfo cannot tell; callers treat a negative value as unknown and skip the
// space check.
qint64 storageFreeBytes(const QString& folder)
{
    QStorageInfo info(folder);
    return info.isValid() ? info.bytesAvailable() : -1;
}

}  // namespace

ModelDownloader::ModelDownloader() : ModelDownloader(Settings{}) {}

ModelDownloader::ModelDownloader(Settings settings) : m_settings(std::move(settings))
{
    // A Settings without freeBytes falls back to QStorageInfo, so attempt() can call freeBytes
    // without a check.
    if (!m_settings.freeBytes)
        m_settings.freeBytes = storageFreeBytes;
}

void ModelDownloader::download(const QUrl& url, const QString& partialPath, const QByteArray& expectedSha1Hex)
{
    QDir().mkpath(QFileInfo(partialPath).absolutePath());
    // The loop ends only on a done attempt or a rethrow; attempt() returns done or throws, so
    // retries happen through the catch.
    for (int attemptNo = 1;; ++attemptNo) {
        // Reset for each attempt: a retry is allowed only when this attempt wrote bytes or
        // discarded a stale partial file.
        bool progress = false;
        try {
            if (attempt(url, partialPath, &progress) == Outcome::done)
                break;
        } catch (const SpeechEngineError& e) {
            const bool transient = e.code() == SpeechEngineError::Code::networkError
                                   || e.code() == SpeechEngineError::Code::downloadStalled;
            // Only bytes are worth keeping for a resume.
            if (!transient || QFileInfo(partialPath).size() == 0)
                QFile::remove(partialPath);
            // Rethrown unless transient, with progress, and below maxAttempts. With maxAttempts 3,
            // two drops that each delivered data lead to a third attempt, and a third transient
            // failure is thrown whatever it delivered.
            if (!transient || !progress || attemptNo >= m_settings.maxAttempts)
                throw;
        }
    }
    // An empty expected hash skips the check. On a mismatch the whole file is removed, so the next
    // call starts from zero.
    if (!expectedSha1Hex.isEmpty()) {
        const QByteArray actual = ggmlmodel::sha1OfFile(partialPath);
        if (actual != expectedSha1Hex.toLower()) {
            QFile::remove(partialPath);
            throw SpeechEngineError(SpeechEngineError::Code::checksumMismatch,
                                    QStringLiteral("%1: SHA-1 %2, expected %3")
                                        .arg(url.toDisplayString(), QString::fromLatin1(actual), QString::fromLatin1(expectedSha1Hex)));
        }
    }
}

ModelDownloader::Outcome ModelDownloader::attempt(const QUrl& url, const QString& partialPath, bool* madeProgress)
{
    QFile file(partialPath);
    // Append mode puts every write at the end, after the bytes kept from earlier attempts.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        throw SpeechEngineError(SpeechEngineError::Code::fileSystemError, partialPath + QStringLiteral(": ") + file.errorString());
    // existing is the offset sent in the Range header and the offset a 206 reply must confirm.
    const qint64 existing = file.size();

    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    // Redirects are followed automatically, except to a less safe scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (existing > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(existing) + "-");
    QNetworkReply* reply = nam.get(request);

    QEventLoop loop;
    QTimer cancelPoll;
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(m_settings.stallTimeoutMs);

    // Only the first error is kept, so later aborts cannot replace the real cause.
    std::optional<SpeechEngineError> failure;
    bool stalled = false;
    bool checkedHeaders = false;
    bool restart416 = false;
    bool cancelled = false;
    qint64 total = 0;
    auto isCancelled = [&] { return m_settings.cancel && m_settings.cancel->load(); };

    const auto tooLarge = [&] {
        return SpeechEngineError(SpeechEngineError::Code::httpError,
                                 QStringLiteral("the server sends more than the %1 bytes of %2")
                                     .arg(m_settings.maxBytes)
                                     .arg(url.toDisplayString()));
    };
    // Records the error if none is recorded yet and aborts the reply; the abort leads to finished,
    // which ends the loop.
    auto fail = [&](SpeechEngineError e) {
        if (!failure)
            failure = std::move(e);
        reply->abort();
    };

    // Decides from the status and headers whether the body is ours to write.
    auto checkHeaders = [&]() -> bool {
        // Headers are judged once; later calls only report whether a failure has been recorded
        // since.
        if (checkedHeaders)
            return !failure;
        checkedHeaders = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without a partial file, a 416 is handled below as a plain HTTP error.
        if (status == 416 && existing > 0) {
            // The range starts at or past the end: the partial file is stale.
            restart416 = true;
            reply->abort();
            return false;
        }
        if (status != 200 && status != 206) {
            fail(SpeechEngineError(SpeechEngineError::Code::httpError,
                                   QStringLiteral("HTTP %1 for %2").arg(status).arg(url.toDisplayString())));
            return false;
        }
        if (status == 206) {
            static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-"));
            const auto m = range.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
            // The resumed body must begin exactly at existing, or appending would put bytes in the
            // wrong place.
            if (!m.hasMatch() || m.captured(1).toLongLong() != existing) {
                fail(SpeechEngineError(SpeechEngineError::Code::httpError,
                                       QStringLiteral("the server resumed at the wrong offset for %1").arg(url.toDisplayString())));
                return false;
            }
        } else if (existing > 0) {
            file.resize(0);  // the server ignored the range: start over
        }
        // Content-Length counts only the part sent, so the kept bytes are added only for a 206.
        // With 1000 kept and a 206 of length 4000, total is 5000; a 200 of length 5000 after
        // truncation also gives 5000. An unknown length leaves total at 0.
        const qint64 remaining = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (remaining > 0)
            total = (status == 206 ? existing : 0) + remaining;
        // An announced size above maxBytes fails before any body is written.
        if (m_settings.maxBytes > 0 && total > m_settings.maxBytes) {
            fail(tooLarge());
            return false;
        }
        const qint64 free = m_settings.freeBytes(QFileInfo(partialPath).absolutePath());
        // The part still to come plus the 16 MiB margin must fit in the free space; the check is
        // skipped when either size is unknown.
        if (remaining > 0 && free >= 0 && remaining + diskMargin > free) {
            fail(SpeechEngineError(SpeechEngineError::Code::insufficientDiskSpace,
                                   QStringLiteral("%1 MB needed, %2 MB free").arg(remaining / 1000000).arg(free / 1000000)));
            return false;
        }
        return true;
    };

    // Every header change restarts the stall timer. Redirect headers are not judged, because
    // another response follows them.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        stallTimer.start();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return;  // a redirect being followed
        checkHeaders();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        stallTimer.start();
        // Body data that arrives before acceptable headers is never written; checkHeaders has
        // already failed or aborted the reply.
        if (!checkHeaders())
            return;
        const QByteArray chunk = reply->readAll();
        // The bytes actually sent are also bounded, for servers that send more than they announce
        // or announce nothing.
        if (m_settings.maxBytes > 0 && file.size() + chunk.size() > m_settings.maxBytes) {
            fail(tooLarge());
            return;
        }
        // A short write is blamed on disk space only when free space is known and below the chunk
        // plus the margin.
        if (file.write(chunk) != chunk.size()) {
            const qint64 free = m_settings.freeBytes(QFileInfo(partialPath).absolutePath());
            if (free >= 0 && free < chunk.size() + diskMargin)
                fail(SpeechEngineError(SpeechEngineError::Code::insufficientDiskSpace, file.errorString()));
            else
                fail(SpeechEngineError(SpeechEngineError::Code::fileSystemError, partialPath + QStringLiteral(": ") + file.errorString()));
            return;
        }
        *madeProgress = true;
        // received includes the bytes kept from earlier attempts; total is 0 when the size is
        // unknown.
        if (m_settings.progress)
            m_settings.progress(file.size(), total);
    });
    // Single-shot: it fires only if stallTimeoutMs passes with no headers or data restarting it.
    QObject::connect(&stallTimer, &QTimer::timeout, &loop, [&] {
        stalled = true;
        reply->abort();
    });
    // Polled every 100 ms, since an atomic flag cannot wake the event loop by itself.
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (isCancelled()) {
            cancelled = true;
            reply->abort();
        }
    });
    // finished also follows abort(), so every ending path leaves loop.exec().
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If already cancelled, the request is aborted at once and the loop is never entered.
    if (isCancelled()) {
        cancelled = true;
        reply->abort();
    } else {
        cancelPoll.start(100);
        stallTimer.start();
        loop.exec();
    }
    cancelPoll.stop();
    stallTimer.stop();

    // On a clean finish, bytes still buffered in the reply are written here under the same size
    // bound; checkHeaders also covers a reply whose headers were never judged.
    if (!failure && !stalled && !restart416 && !cancelled && reply->error() == QNetworkReply::NoError && checkHeaders()) {
        const QByteArray rest = reply->readAll();
        if (m_settings.maxBytes > 0 && file.size() + rest.size() > m_settings.maxBytes)
            failure = tooLarge();
        else if (!rest.isEmpty() && file.write(rest) != rest.size())
            failure = SpeechEngineError(SpeechEngineError::Code::fileSystemError, partialPath + QStringLiteral(": ") + file.errorString());
    }
    // The error state is captured now, while the reply still exists.
    const QNetworkReply::NetworkError netError = reply->error();
    const QString netText = reply->errorString();
    const int finalStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    file.close();  // the reply goes with `nam`

    // Thrown in priority order: cancellation, the first recorded failure, a stale partial file, a
    // stall, then any network error.
    if (cancelled)
        throw SpeechEngineError(SpeechEngineError::Code::cancelled, url.toDisplayString());
    if (failure)
        throw *failure;
    // The file is removed and progress is claimed, so download() may retry once more from an empty
    // file if attempts remain.
    if (restart416) {
        QFile::remove(partialPath);
        *madeProgress = true;  // worth one more attempt from the start
        throw SpeechEngineError(SpeechEngineError::Code::networkError, QStringLiteral("stale partial download discarded"));
    }
    if (stalled)
        throw SpeechEngineError(SpeechEngineError::Code::downloadStalled,
                                QStringLiteral("no data for %1 s from %2").arg(m_settings.stallTimeoutMs / 1000.0).arg(url.toDisplayString()));
    if (netError != QNetworkReply::NoError) {
        // An HTTP error status that was never judged by checkHeaders is still reported as
        // httpError; otherwise the network error text is used.
        if (finalStatus >= 400)
            throw SpeechEngineError(SpeechEngineError::Code::httpError,
                                    QStringLiteral("HTTP %1 for %2").arg(finalStatus).arg(url.toDisplayString()));
        throw SpeechEngineError(SpeechEngineError::Code::networkError, netText);
    }
    return Outcome::done;
}
