#include "settings/ConsoleLine.h"
#include "settings/KeyValueStore.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <unistd.h>

namespace {
const QString docKey = StoreKeys::dictionary;

// Two large, different, valid documents, so a save takes long enough for a
// kill to land inside it.
QByteArray bigDocument(int entries, char tag)
{
    QByteArray json = "[";
    for (int i = 0; i < entries; ++i) {
        if (i)
            json += ',';
        json += "{\"fromText\":\"word " + QByteArray::number(i) + tag + " with \\\"quotes\\\" and \\\\ slashes\","
                "\"toText\":\"Word\\n" + QByteArray::number(i) + "\"}";
    }
    return json + "]";
}

// Child mode: save the two documents alternately until killed. Writes 's'
// to stdout before each save and 'd' after it, unbuffered, so the parent
// knows whether it killed the child inside a save.
int saveLoop(const QString& path)
{
    const QByteArray docs[2] = {bigDocument(3000, 'a'), bigDocument(2000, 'b')};
    console::setTarget(console::Target::standardError);  // stdout carries the markers
    KeyValueStore store(path);
    for (unsigned i = 0;; ++i) {
        (void)!::write(1, "s", 1);
        if (!store.setData({{docKey, docs[i % 2]}, {StoreKeys::customFormats, docs[(i + 1) % 2].left(100)}}))
            return 3;
        (void)!::write(1, "d", 1);
    }
}

QStringList capturedLines;
}  // namespace

class TestKeyValueStore : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        capturedLines.clear();
        console::setSink([](const QString& line) { capturedLines.append(line); });
    }
    void cleanup() { console::setSink({}); }

    void userStoreIsTheWendraFileInTheConfigFolder()
    {
        testenv::IsolatedHome home;
        KeyValueStore store;
        QCOMPARE(store.filePath(), home.path() + QStringLiteral("/.config/Wendra/Wendra.conf"));
        QVERIFY(store.setData(docKey, "[]"));
        QVERIFY(QFile::exists(home.path() + QStringLiteral("/.config/Wendra/Wendra.conf")));
    }

    void bytesRoundTripExactly_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("json") << QByteArray("{\"a\":\"b \\\"c\\\" \\\\ d\",\"e\":[1,2.5,null]}");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("binary") << QByteArrayLiteral("\x00\x01\xff\xfe\n\r\t=;,[]@");
        QTest::newRow("unicode") << QString::fromUtf8("«grüße» 東京 \U0001F600").toUtf8();
        QTest::newRow("ini look-alike") << QByteArray("[General]\nkey=@ByteArray(x)\n");
    }
    void bytesRoundTripExactly()
    {
        QFETCH(QByteArray, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.conf"));
        QVERIFY(KeyValueStore(path).setData(docKey, value));
        // A fresh object reads the file again.
        const auto read = KeyValueStore(path).data(docKey);
        QVERIFY(read.has_value());
        QCOMPARE(*read, value);
    }

    void absentKeyIsNothingAndRemoveDeletesIt()
    {
        QTemporaryDir dir;
        KeyValueStore store(dir.filePath(QStringLiteral("s.conf")));
        QVERIFY(!store.data(docKey).has_value());
        QVERIFY(store.setData(docKey, "1"));
        QVERIFY(store.remove(docKey));
        QVERIFY(!store.data(docKey).has_value());
    }

    // The CLI and the app are separate processes; each read must see the
    // other's latest write, not a cached copy.
    void readsSeeWritesOfOtherStoreObjects()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.conf"));
        KeyValueStore a(path);
        KeyValueStore b(path);
        QVERIFY(a.setData(docKey, "first"));
        QCOMPARE(b.data(docKey).value_or(""), QByteArray("first"));
        QVERIFY(b.setData(StoreKeys::customFormats, "other"));
        QVERIFY(a.setData(docKey, "second"));
        QCOMPARE(b.data(docKey).value_or(""), QByteArray("second"));
        QCOMPARE(a.data(StoreKeys::customFormats).value_or(""), QByteArray("other"));
    }

    void failedWriteIsReportedNotClaimed()
    {
        QTemporaryDir dir;
        // The folder of the settings file is a plain file: nothing can be written.
        QFile blocker(dir.filePath(QStringLiteral("notadir")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        KeyValueStore store(dir.filePath(QStringLiteral("notadir/s.conf")));
        QVERIFY(!store.setData(docKey, "x"));
        QCOMPARE(capturedLines.size(), 1);
        QVERIFY2(capturedLines.first().startsWith(QStringLiteral("[KeyValueStore] Failed to write settings: ")),
                 qPrintable(capturedLines.first()));
    }

    // A writer killed right after creating the lock file leaves it empty;
    // QLockFile would wait 30 s before calling it stale. Leftover temporary
    // files of killed writers are litter once they are a minute old.
    void leftoversOfKilledWritersDoNotBlockOrPileUp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Wendra.conf"));
        KeyValueStore store(path);
        QVERIFY(store.setData(docKey, "old"));
        QFile lock(path + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();
        auto makeTemporary = [&](const QString& name, int ageSeconds) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("half a docu");
            f.flush();
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        };
        makeTemporary(QStringLiteral("Wendra.conf.Ab12Cd"), 3600);
        makeTemporary(QStringLiteral("Wendra.conf.Xy34Zw"), 0);  // could be a live writer's

        QElapsedTimer timer;
        timer.start();
        QVERIFY(store.setData(docKey, "new"));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(store.data(docKey).value_or(""), QByteArray("new"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Wendra.conf.Ab12Cd"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Wendra.conf.Xy34Zw"))));
        QVERIFY(capturedLines.size() == 1
                && capturedLines.first().startsWith(QStringLiteral("[KeyValueStore] Removed the lock left by a stopped writer: ")));
    }

    // A lock that a live process holds is never taken away.
    void heldLockIsRespected()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Wendra.conf"));
        QLockFile held(path + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--save-once"), path});
        child.start();
        QVERIFY(child.waitForStarted());
        // The child waits for the lock while this process holds it.
        QVERIFY(!child.waitForFinished(700));
        QVERIFY(!QFile::exists(path));
        held.unlock();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(KeyValueStore(path).data(docKey).value_or(""), QByteArray("saved"));
    }

    void unreadableDocumentIsKeptBeforeItIsOverwritten()
    {
        MemoryKeyValueStore store;
        store.setData(docKey, "{broken");
        StoredDocument doc(store, docKey, QStringLiteral("Tester"));
        const auto bytes = doc.read();
        QVERIFY(bytes);
        doc.markUnreadable(*bytes);
        const int writesBefore = store.writeCount();
        QVERIFY(doc.write("[]"));
        // Backup and new document go in one write.
        QCOMPARE(store.writeCount(), writesBefore + 1);
        QCOMPARE(store.data(docKey).value_or(""), QByteArray("[]"));
        QCOMPARE(store.data(StoreKeys::unreadable(docKey)).value_or(""), QByteArray("{broken"));
        QCOMPARE(capturedLines, QStringList{QStringLiteral(
                                    "[Tester] Stored document could not be read, kept its bytes under: "
                                    "com.wendra.dictionary.unreadable")});

        // Later saves leave the backup alone and say nothing.
        QVERIFY(doc.write("[1]"));
        QCOMPARE(store.data(StoreKeys::unreadable(docKey)).value_or(""), QByteArray("{broken"));
        QCOMPARE(capturedLines.size(), 1);

        // A newer unreadable document replaces the older backup.
        doc.markUnreadable("garbage 2");
        QVERIFY(doc.write("[2]"));
        QCOMPARE(store.data(StoreKeys::unreadable(docKey)).value_or(""), QByteArray("garbage 2"));
    }

    void failedWriteKeepsTheUnreadableDocumentPending()
    {
        MemoryKeyValueStore store;
        StoredDocument doc(store, docKey, QStringLiteral("Tester"));
        doc.markUnreadable("old bytes");
        store.setFailWrites(true);
        QVERIFY(!doc.write("[]"));
        QVERIFY(doc.hasUnreadable());
        store.setFailWrites(false);
        QVERIFY(doc.write("[]"));
        QCOMPARE(store.data(StoreKeys::unreadable(docKey)).value_or(""), QByteArray("old bytes"));
    }

    // A process killed with SIGKILL in the middle of a save leaves the old
    // document or the new one, never a torn one, and the next process can
    // still write (the lock of the dead one does not block it).
    void processKilledWhileSavingLeavesWholeDocument()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Wendra.conf"));
        const QByteArray docs[2] = {bigDocument(3000, 'a'), bigDocument(2000, 'b')};
        const int rounds = 40;
        int killedInsideSave = 0;
        int completedSaves = 0;
        for (int round = 0; round < rounds; ++round) {
            QProcess child;
            child.setProgram(QCoreApplication::applicationFilePath());
            child.setArguments({QStringLiteral("--save-loop"), path});
            child.start();
            QVERIFY(child.waitForStarted());
            // Wait until at least one save has completed in this child, then
            // kill it after a random delay (a save takes a few milliseconds).
            QByteArray out;
            QElapsedTimer waited;
            waited.start();
            while (!out.contains('d')) {
                if (waited.elapsed() > 20000) {
                    QString locks;
                    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("*lock*")}, QDir::Files)) {
                        QFile f(dir.filePath(name));
                        f.open(QIODevice::ReadOnly);
                        locks += name + QLatin1String(": ") + QString::fromLatin1(f.readAll().toPercentEncoding()) + QLatin1Char(' ');
                    }
                    QFAIL(qPrintable(QStringLiteral("round %1: child made no save within 20 s, output %2, %3")
                                         .arg(round).arg(QString::fromLatin1(out.right(20)), locks)));
                }
                if (child.state() == QProcess::NotRunning)
                    QFAIL(qPrintable(QStringLiteral("saver exited early with code %1").arg(child.exitCode())));
                child.waitForReadyRead(100);
                out += child.readAllStandardOutput();
            }
            QThread::usleep(QRandomGenerator::global()->bounded(1000, 25000));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(10000));
            out += child.readAllStandardOutput();
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            completedSaves += int(out.count('d'));
            if (out.endsWith('s'))
                ++killedInsideSave;

            // Read a copy under a new name, so no cached state of this
            // process can hide what is on disk.
            const QString copy = dir.filePath(QStringLiteral("check%1.conf").arg(round));
            QVERIFY(QFile::copy(path, copy));
            KeyValueStore check(copy);
            const auto doc = check.data(docKey);
            QVERIFY2(doc.has_value(), qPrintable(QStringLiteral("round %1: document missing").arg(round)));
            QVERIFY2(*doc == docs[0] || *doc == docs[1],
                     qPrintable(QStringLiteral("round %1: torn document of %2 bytes").arg(round).arg(doc->size())));
            QJsonParseError error{};
            QJsonDocument::fromJson(*doc, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            const auto other = check.data(StoreKeys::customFormats);
            QVERIFY(other.has_value());
            // Both keys come from the same save.
            QCOMPARE(*other, (*doc == docs[0] ? docs[1] : docs[0]).left(100));
        }
        // A writer killed before its rename leaves its temporary file; the
        // next save removes such files once they are a minute old.
        const int temporaries = int(QDir(dir.path()).entryList({QStringLiteral("Wendra.conf.??????")}, QDir::Files).size());
        qInfo("%d kills, %d inside a save, %d saves completed, %d temporary files left", rounds, killedInsideSave,
              completedSaves, temporaries);
        // The test only proves something if kills hit saves in progress.
        QVERIFY2(killedInsideSave >= rounds / 4, qPrintable(QStringLiteral("only %1 kills landed inside a save")
                                                                 .arg(killedInsideSave)));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-once") == 0) {
        QCoreApplication app(argc, argv);
        return KeyValueStore(QString::fromLocal8Bit(argv[2])).setData(docKey, "saved") ? 0 : 1;
    }
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QCoreApplication app(argc, argv);
        return saveLoop(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestKeyValueStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_KeyValueStore.moc"
