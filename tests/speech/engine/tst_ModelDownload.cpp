// Getting a model: downloading against a local HTTP server (the finished
// model appears in one step with its manifest, interrupted transfers resume
// with a range, progress is told in bytes, a cancel stops it, and every
// failure is a clear error that leaves nothing half-written where the app
// looks for models), and taking a ggml file the user already has.
#include "Ct2Fixture.h"
#include "FakeRecognizer.h"
#include "speech/engine/Ct2Converter.h"
#include "speech/engine/GgmlModelFile.h"
#include "speech/engine/WhisperKitService.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using Code = SpeechEngineError::Code;
using Response = LocalHttpServer::Response;
using Request = LocalHttpServer::Request;

// Each slot builds its own server, temporary models directory and service through setup, while the
// random body and its SHA-1 are made once in initTestCase and shared by every case.
class TestModelDownload : public QObject {
    Q_OBJECT
private:
    testenv::IsolatedHome m_home;
    // 256 KiB of random bytes that every mock server hands out; it is filled once in initTestCase
    // and never changed afterwards.
    QByteArray m_body;
    // Hex SHA-1 of m_body. setup uses it as the expected checksum unless a test passes a different
    // one.
    QByteArray m_bodySha1;
    // The checksum the service last passed to openModel, so a test can check which value guarded
    // the load, for example after an import.
    QByteArray m_openedSha1;

    // Members are destroyed in reverse order: the service first, then the server, then the
    // temporary directory. The service is therefore gone before its models directory is deleted.
    struct Setup {
        QTemporaryDir dir;
        std::unique_ptr<LocalHttpServer> server;
        std::unique_ptr<WhisperKitService> service;
        // The folder where a download of the small model is staged before it is moved into place.
        // Tests check that it is gone after success or failure, and writePartial seeds it to mimic
        // an interrupted earlier run.
        QString staging() const { return dir.filePath(QStringLiteral(".openai_whisper-small.download")); }
    };

    // Wires a fresh server to a fresh service. An empty sha1 falls back to the body's real
    // checksum. An empty freeBytes function and a maxBytes of 0 are passed on as they are. The
    // stall timeout defaults to testenv::scaled(300).
    std::unique_ptr<Setup> setup(LocalHttpServer::Handler handler, QByteArray sha1 = {},
                                 std::function<qint64(const QString&)> freeBytes = {}, int stallMs = testenv::scaled(300),
                                 qint64 maxBytes = 0)
    {
        auto s = std::make_unique<Setup>();
        s->server = std::make_unique<LocalHttpServer>(std::move(handler));
        WhisperKitService::Config c;
        c.modelsDirectory = s->dir.path();
        // Every model URL is built under /mirror/ on the local server, so tests can check requests
        // by path, for example "/mirror/ggml-small.bin".
        const QString base = s->server->baseUrl() + QStringLiteral("/mirror/");
        c.downloadBaseUrl = [base] { return base; };
        if (sha1.isEmpty())
            sha1 = m_bodySha1;
        c.sha1 = [sha1](ModelSize) { return sha1; };
        c.download.stallTimeoutMs = stallMs;
        c.download.maxBytes = maxBytes;
        c.download.freeBytes = std::move(freeBytes);
        // Stands in for the real engine. It records the expected checksum, rehashes the installed
        // file, and throws checksumMismatch on any difference. Otherwise it returns a
        // FakeRecognizer with no scripted results.
        c.openModel = [this](const QString& path, const QByteArray& expected) -> std::unique_ptr<SpeechRecognizer> {
            m_openedSha1 = expected;
            if (ggmlmodel::sha1OfFile(path) != expected)
                throw SpeechEngineError(Code::checksumMismatch, path);
            return std::make_unique<FakeRecognizer>(std::make_shared<FakeRecognizerLog>(), QList<QStringList>{});
        };
        s->service = std::make_unique<WhisperKitService>(c);
        return s;
    }

    // Runs loadModel(small) to its end; returns the error code, if any.
    static std::optional<Code> load(Setup& s, QString* message = nullptr)
    {
        return finish(s.service->loadModel(ModelSize::small), message);
    }

    // Polls the event loop until the future ends, for up to 20 s, so queued work and signals can
    // run. waitForFinished then rethrows any stored SpeechEngineError, which becomes its code and,
    // if asked, its message.
    static std::optional<Code> finish(QFuture<void> f, QString* message = nullptr)
    {
        // On failure the QTest macro does a bare return, which would not compile in a function
        // returning std::optional. The void lambda gives it somewhere to return to.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000); }();
        try {
            f.waitForFinished();
        } catch (const SpeechEngineError& e) {
            if (message)
                *message = e.message();
            return e.code();
        }
        return std::nullopt;
    }

    // Always answers with the whole body and ignores any Range header. This is how a server that
    // does not support resuming behaves.
    Response full() const
    {
        Response r;
        r.body = m_body;
        r.contentType = "application/octet-stream";
        return r;
    }

    // Parses "bytes=N-": mid(6, …) skips "bytes=" and stops before the dash. For example,
    // "bytes=1000-" gives indexOf('-') = 10, so mid(6, 4) = "1000". The reply is a 206 with the
    // body from byte 1000 and "Content-Range: bytes 1000-262143/262144". With no Range header the
    // parsed start is 0.
    Response rangeFrom(const Request& req) const
    {
        const QByteArray range = req.headers.value("range");
        const qint64 from = range.mid(6, range.indexOf('-') - 6).toLongLong();
        Response r;
        r.status = 206;
        r.contentType = "application/octet-stream";
        r.body = m_body.mid(from);
        r.extraHeaders << qMakePair(QByteArray("Content-Range"),
                                    "bytes " + QByteArray::number(from) + "-" + QByteArray::number(m_body.size() - 1) + "/"
                                        + QByteArray::number(m_body.size()));
        return r;
    }

    // Leaves model.bin.part inside the staging folder, as an interrupted earlier run would.
    void writePartial(Setup& s, const QByteArray& bytes)
    {
        QDir().mkpath(s.staging());
        QFile f(s.staging() + QStringLiteral("/model.bin.part"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Returns an empty array when the file cannot be opened, so a comparison against m_body then
    // fails instead of erroring.
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The failure-path contract: no final model folder, no staging folder, no listed model,
    // nothing loaded, and progress reset to 0.
    static void verifyNothingLeft(Setup& s)
    {
        QVERIFY(!QFileInfo::exists(s.service->modelFolder(ModelSize::small)));
        QVERIFY(!QFileInfo::exists(s.staging()));
        QVERIFY(s.service->availableModels().isEmpty());
        QVERIFY(!s.service->isModelLoaded());
        QCOMPARE(s.service->downloadProgress(), 0.0);
    }

private slots:
    void initTestCase()
    {
        // With random content, a body that was half-delivered, resumed or restarted only matches
        // if its bytes were put together exactly right.
        m_body.resize(256 * 1024);
        for (char& c : m_body)
            c = char(QRandomGenerator::global()->generate());
        // Lowercase hex digest, the form the manifest records and the sha1 callback returns.
        m_bodySha1 = QCryptographicHash::hash(m_body, QCryptographicHash::Sha1).toHex();
    }

    void downloadedModelAppearsWithItsManifest()
    {
        // A single request for the full body; the test then checks the request path, the installed
        // bytes and each manifest field.
        auto s = setup([this](const Request&) { return full(); });
        QCOMPARE(load(*s), std::nullopt);
        QCOMPARE(s->server->requests().size(), 1);
        QCOMPARE(s->server->requests()[0].path, QByteArray("/mirror/ggml-small.bin"));
        QCOMPARE(fileBytes(s->service->modelFile(ModelSize::small)), m_body);
        const QJsonObject manifest =
            QJsonDocument::fromJson(fileBytes(s->service->modelFolder(ModelSize::small) + QStringLiteral("/manifest.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("sha1")).toString().toLatin1(), m_bodySha1);
        QCOMPARE(manifest.value(QStringLiteral("size")).toString(), QStringLiteral("small"));
        // JSON numbers are doubles, so the byte count is read as a double and cast back.
        QCOMPARE(qint64(manifest.value(QStringLiteral("bytes")).toDouble()), qint64(m_body.size()));
        QVERIFY(manifest.value(QStringLiteral("source")).toString().endsWith(QStringLiteral("/mirror/ggml-small.bin")));
        QCOMPARE(m_openedSha1, m_bodySha1);  // the manifest's checksum guards later loads too
        QVERIFY(!QFileInfo::exists(s->staging()));
        QCOMPARE(s->service->availableModels(), QList<ModelSize>{ModelSize::small});
        QVERIFY(s->service->isModelLoaded());
        QCOMPARE(s->service->downloadProgress(), 1.0);

        QCOMPARE(load(*s), std::nullopt);  // present now: no second download
        QCOMPARE(s->server->requests().size(), 1);
    }

    void droppedConnectionResumesWithARange()
    {
        // Counts requests: the first one drops its connection, and later ones honour the Range
        // header.
        int calls = 0;
        auto s = setup([&](const Request& req) {
            if (calls++ == 0) {
                Response r = full();
                r.closeAfterHeaders = true;  // half the body, then the connection drops
                return r;
            }
            return rangeFrom(req);
        });
        QCOMPARE(load(*s), std::nullopt);
        const auto reqs = s->server->requests();
        QCOMPARE(reqs.size(), 2);
        QVERIFY(!reqs[0].headers.contains("range"));
        QVERIFY2(reqs[1].headers.value("range").startsWith("bytes="), reqs[1].headers.value("range"));
        // The resume must ask for a range that does not start at zero, proving the bytes already
        // received were kept.
        QVERIFY(reqs[1].headers.value("range") != "bytes=0-");
        QCOMPARE(fileBytes(s->service->modelFile(ModelSize::small)), m_body);
    }

    void partialFromAnEarlierRunIsResumed()
    {
        auto s = setup([this](const Request& req) { return rangeFrom(req); });
        // 1000 correct bytes mimic an earlier run, so the first request is expected to ask from
        // byte 1000.
        writePartial(*s, m_body.left(1000));
        QCOMPARE(load(*s), std::nullopt);
        QCOMPARE(s->server->requests().value(0).headers.value("range"), QByteArray("bytes=1000-"));
        QCOMPARE(fileBytes(s->service->modelFile(ModelSize::small)), m_body);
    }

    void serverIgnoringTheRangeStartsOver()
    {
        auto s = setup([this](const Request&) { return full(); });
        // The part file holds 1000 'x' bytes, and the server answers every request with the full
        // 200 body. The result only equals m_body if the stale part was dropped instead of being
        // kept in front.
        writePartial(*s, QByteArray(1000, 'x'));
        QCOMPARE(load(*s), std::nullopt);
        QCOMPARE(fileBytes(s->service->modelFile(ModelSize::small)), m_body);
    }

    void checksumMismatchLeavesNothing()
    {
        // An expected checksum of 40 'a' characters cannot match the random body. The error
        // message must quote the hash actually computed.
        auto s = setup([this](const Request&) { return full(); }, QByteArray(40, 'a'));
        QString message;
        QCOMPARE(load(*s, &message), Code::checksumMismatch);
        QVERIFY2(message.contains(QString::fromLatin1(m_bodySha1)), qPrintable(message));
        verifyNothingLeft(*s);
    }

    void httpErrorStatusIsReported_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << 404;
        QTest::newRow("forbidden") << 403;
        QTest::newRow("server error") << 500;
    }

    void httpErrorStatusIsReported()
    {
        QFETCH(int, status);
        // Every request gets the row's status and a short body that must not be taken for a model.
        auto s = setup([status](const Request&) {
            Response r;
            r.status = status;
            r.body = "nope";
            return r;
        });
        QString message;
        QCOMPARE(load(*s, &message), Code::httpError);
        QVERIFY2(message.contains(QString::number(status)), qPrintable(message));
        // The message starts with the generic httpError description and carries the status number
        // after it.
        QVERIFY(message.startsWith(SpeechEngineError::descriptionFor(Code::httpError)));
        verifyNothingLeft(*s);
    }

    void stalledServerTimesOut()
    {
        // The server accepts the request but never sends anything, so only the stall timeout can
        // end the load.
        auto s = setup([](const Request&) {
            Response r;
            r.neverAnswer = true;
            return r;
        });
        QElapsedTimer t;
        t.start();
        QCOMPARE(load(*s), Code::downloadStalled);
        // The load must end well under finish's 20 s limit, so the stall timer, not the outer
        // wait, must be what stops it.
        QVERIFY(t.elapsed() < testenv::scaled(10000));
        QVERIFY(s->service->availableModels().isEmpty());
        QVERIFY(!s->service->isModelLoaded());
    }

    // A server that announces or sends more than the catalogue's size is
    // cut off there, even while data keeps flowing (no stall), and nothing
    // is left behind.
    void downloadStopsAtTheCataloguesSize_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("streams without end") << true;
        QTest::newRow("announces more") << false;
    }
    void downloadStopsAtTheCataloguesSize()
    {
        QFETCH(bool, endless);
        // The last argument sets maxBytes to the body's 262144 bytes, which both rows go past.
        auto s = setup(
            [&](const Request&) {
                Response r = full();
                if (endless) {
                    // Sends 64 KiB every millisecond without end, so no stall fires and only the
                    // size cap can stop the transfer.
                    r.streamForever = true;
                    r.dripEveryMs = 1;
                    r.dripBytes = 64 * 1024;
                } else {
                    // A doubled body means the reply announces and sends 524288 bytes against a
                    // 262144-byte cap.
                    r.body += m_body;
                }
                return r;
            },
            {}, {}, testenv::scaled(300), m_body.size());
        QElapsedTimer t;
        t.start();
        QString message;
        QCOMPARE(load(*s, &message), Code::httpError);
        // The message quotes the cap, for example "more than the 262144 bytes".
        QVERIFY2(message.contains(QStringLiteral("more than the %1 bytes").arg(m_body.size())), qPrintable(message));
        QVERIFY(t.elapsed() < testenv::scaled(10000));
        verifyNothingLeft(*s);
    }

    void fullDiskIsRefusedBeforeWriting()
    {
        // freeBytes reports 4096 bytes free for any path, far below the 256 KiB body. The load
        // must fail before anything is written.
        auto s = setup([this](const Request&) { return full(); }, {}, [](const QString&) { return qint64(4096); });
        QString message;
        QCOMPARE(load(*s, &message), Code::insufficientDiskSpace);
        // This also pins the exact wording the user sees.
        QCOMPARE(SpeechEngineError::descriptionFor(Code::insufficientDiskSpace),
                 QStringLiteral("There is not enough free disk space for the speech model."));
        verifyNothingLeft(*s);
    }

    void baseAddressMustBeHttp_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("local file") << QStringLiteral("file:///etc");
        QTest::newRow("no scheme") << QStringLiteral("models.example/whisper");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/models");
    }

    // Builds the service directly, with no server. The load must be refused before any network use
    // and before any entry, including a hidden staging folder, appears in the models directory.
    void baseAddressMustBeHttp()
    {
        QFETCH(QString, base);
        WhisperKitService::Config c;
        QTemporaryDir dir;
        c.modelsDirectory = dir.path();
        c.downloadBaseUrl = [base] { return base; };
        WhisperKitService service(c);
        try {
            // loadModelBlocking throws synchronously, so a plain try/catch is used here instead of
            // finish.
            service.loadModelBlocking(ModelSize::small);
            QFAIL("loaded from a non-HTTP address");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), Code::networkError);
            QVERIFY2(e.message().contains(QStringLiteral("not an HTTP(S) address")), qPrintable(e.message()));
        }
        // QDir::Hidden is needed because the staging folder's name starts with a dot.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    void unreachableServerIsANetworkError()
    {
        WhisperKitService::Config c;
        QTemporaryDir dir;
        c.modelsDirectory = dir.path();
        c.downloadBaseUrl = [] { return QStringLiteral("http://127.0.0.1:1"); };  // nothing listens on port 1
        WhisperKitService service(c);
        QFuture<void> f = service.loadModel(ModelSize::medium);
        // The same wait as finish, written out because this service is not held in a Setup.
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000);
        try {
            f.waitForFinished();
            QFAIL("no error");
        } catch (const SpeechEngineError& e) {
            QCOMPARE(e.code(), Code::networkError);
        }
        QVERIFY(service.availableModels().isEmpty());
        // No empty part file waits for a resume, and the failure is said in words.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QVERIFY2(service.lastLoadError().startsWith(QStringLiteral("The speech model could not be downloaded.")),
                 qPrintable(service.lastLoadError()));
        QVERIFY(!service.loadingSize());
    }

    void progressIsToldInBytes()
    {
        auto s = setup([this](const Request&) { return full(); });
        QList<QPair<qint64, qint64>> seen;
        // The lambda runs on this object's thread. Status changes delivered while finish polls the
        // event loop are recorded as (downloaded, total) pairs, but only while a load is in
        // progress.
        connect(s->service.get(), &WhisperKitService::loadStatusChanged, this, [&] {
            if (s->service->loadingSize())
                seen << qMakePair(s->service->downloadedBytes(), s->service->downloadTotalBytes());
        });
        QCOMPARE(s->service->loadingSize(), std::nullopt);
        QFuture<void> f = s->service->loadModel(ModelSize::small);
        // loadingSize is already set when loadModel returns, before any event loop has run.
        QCOMPARE(s->service->loadingSize(), ModelSize::small);
        QCOMPARE(finish(f), std::nullopt);
        QVERIFY(!seen.isEmpty());
        // The last sample must show the whole body for both values: (262144, 262144).
        QCOMPARE(seen.last(), qMakePair(qint64(m_body.size()), qint64(m_body.size())));
        // The downloaded count never decreases from one sample to the next.
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].first >= seen[i - 1].first);
        QCOMPARE(s->service->downloadProgress(), 1.0);
        QCOMPARE(s->service->loadingSize(), std::nullopt);
        QVERIFY(s->service->lastLoadError().isEmpty());
    }

    void cancelStopsATransferAndKeepsNothing()
    {
        // The server never answers and the stall timeout is 20 s, so only cancelLoad can end the
        // transfer quickly.
        auto s = setup([](const Request&) {
            Response r;
            r.neverAnswer = true;
            return r;
        }, {}, {}, 20000);
        QFuture<void> f = s->service->loadModel(ModelSize::small);
        // Waits until the request reaches the server, so the cancel interrupts a live transfer and
        // not one that has not started yet.
        QTRY_COMPARE(s->server->requests().size(), 1);
        QElapsedTimer t;
        t.start();
        s->service->cancelLoad();
        QCOMPARE(finish(f), Code::cancelled);
        // The load must end well inside the 20 s stall timeout, which shows that the cancel itself
        // ended it.
        QVERIFY2(t.elapsed() < 3000, QByteArray::number(t.elapsed()));
        verifyNothingLeft(*s);
        QVERIFY(s->service->lastLoadError().isEmpty());  // the user's own choice is no error
        QVERIFY(!s->service->loadingSize());
    }

    void importedFileIsCheckedCopiedAndRecorded()
    {
        // A real ggml file is made by converting the CTranslate2 fixture, then imported under the
        // small size.
        QTemporaryDir fixtures;
        const QString model = fixtures.filePath(QStringLiteral("ggml-tiny.bin"));
        ct2fixture::writeModel(fixtures.filePath(QStringLiteral("ct2")));
        ct2::convertToGgml(fixtures.filePath(QStringLiteral("ct2")), model);
        // The server answers 404 to anything, so any network use would break the import; the
        // request list is also checked to be empty.
        auto s = setup([](const Request&) { return Response{404}; });
        QCOMPARE(finish(s->service->importModel(model, ModelSize::small)), std::nullopt);

        const QByteArray sha1 = ggmlmodel::sha1OfFile(model);
        QCOMPARE(fileBytes(s->service->modelFile(ModelSize::small)), fileBytes(model));
        const QJsonObject manifest =
            QJsonDocument::fromJson(fileBytes(s->service->modelFolder(ModelSize::small) + QStringLiteral("/manifest.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("sha1")).toString().toLatin1(), sha1);
        QCOMPARE(manifest.value(QStringLiteral("size")).toString(), QStringLiteral("small"));
        QCOMPARE(qint64(manifest.value(QStringLiteral("bytes")).toDouble()), QFileInfo(model).size());
        // The recorded source is the file URL of the user's own file.
        QCOMPARE(manifest.value(QStringLiteral("source")).toString(), QUrl::fromLocalFile(model).toString());
        QCOMPARE(m_openedSha1, sha1);  // loaded against the recorded checksum
        QVERIFY(s->service->isModelLoaded());
        QCOMPARE(s->service->availableModels(), QList<ModelSize>{ModelSize::small});
        QVERIFY(s->server->requests().isEmpty());  // offline all the way
        QVERIFY(QFileInfo::exists(model));         // the user's file stays where it was
        // Only the final model folder remains in the models directory; no staging or temporary
        // entries are left.
        QCOMPARE(QDir(s->dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("openai_whisper-small")});
    }

    void importRefusesWhatIsNotAWhisperModel_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not ggml") << QByteArray("<html>Not found</html>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut after the magic") << QByteArray::fromHex("6c6d6767") + QByteArray(10, '\0');
    }

    void importRefusesWhatIsNotAWhisperModel()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir fixtures;
        const QString path = fixtures.filePath(QStringLiteral("model.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        auto s = setup([](const Request&) { return Response{404}; });
        // Each row must be refused as invalidModelFile, with the user-facing description at the
        // start of lastLoadError.
        QCOMPARE(finish(s->service->importModel(path, ModelSize::small)), Code::invalidModelFile);
        QVERIFY2(s->service->lastLoadError().startsWith(
                     QStringLiteral("The speech model file is damaged or not a Whisper model.")),
                 qPrintable(s->service->lastLoadError()));
        // A refused import copies nothing into the models directory.
        QVERIFY(QDir(s->dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QVERIFY(!s->service->isModelLoaded());
    }
};

// Runs every slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestModelDownload)
#include "tst_ModelDownload.moc"
