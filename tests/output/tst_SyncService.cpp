#include "output/SyncService.h"
#include "settings/ConsoleLine.h"
#include "settings/JsonCoding.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {
const QString key = StoreKeys::customFormats;

FormatTemplate custom(const QString& name, QUuid id = QUuid::createUuid())
{
    const QDateTime t = JsonCoding::referenceDate().addSecs(700000000);
    return FormatTemplate{id, name, name + QStringLiteral(" prompt"), false, t, t};
}

QList<FormatTemplate> stored(const MemoryKeyValueStore& store)
{
    return FormatTemplate::decodeList(store.data(key).value_or("x")).value_or(QList<FormatTemplate>{});
}

QStringList names(const QList<FormatTemplate>& list)
{
    QStringList n;
    for (const FormatTemplate& t : list)
        n << t.name;
    return n;
}
}  // namespace

class TestSyncService : public QObject {
    Q_OBJECT
private slots:
    void nothingStoredGivesAnEmptyList()
    {
        MemoryKeyValueStore store;
        SyncService service(store);
        QVERIFY(service.formats().isEmpty());
        QVERIFY(!service.loadProblem());  // nothing stored is new, not damaged
        QCOMPARE(store.writeCount(), 0);
    }

    void storedListIsLoadedInOrder()
    {
        MemoryKeyValueStore store;
        const QList<FormatTemplate> list{custom("B"), custom("A")};
        store.setData(key, FormatTemplate::encodeList(list));
        SyncService service(store);
        QCOMPARE(service.formats(), list);
        QVERIFY(!service.loadProblem());
    }

    void changesApplyOnTheEventLoopAndSaveTheWholeList()
    {
        MemoryKeyValueStore store;
        SyncService service(store);
        QSignalSpy changed(&service, &SyncService::formatsChanged);
        const FormatTemplate a = custom("A");
        service.addFormat(a);
        // Asynchronous: nothing yet.
        QVERIFY(service.formats().isEmpty());
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(service.formats(), QList<FormatTemplate>{a});
        QCOMPARE(stored(store), service.formats());

        FormatTemplate edited = a;
        edited.name = QStringLiteral("A2");
        edited.updatedAt = a.updatedAt.addSecs(60);
        service.addFormat(custom("B"));
        service.updateFormat(edited);
        service.deleteFormat(QUuid::createUuid());
        QTRY_COMPARE(changed.count(), 4);
        QCOMPARE(names(service.formats()), (QStringList{"A2", "B"}));
        QCOMPARE(service.formats().first(), edited);
        QCOMPARE(stored(store), service.formats());
    }

    void duplicateIdsUpdateTheFirstAndDeleteAll()
    {
        MemoryKeyValueStore store;
        SyncService service(store);
        const QUuid id = QUuid::createUuid();
        service.addFormat(custom("one", id));
        service.addFormat(custom("other"));
        service.addFormat(custom("two", id));
        service.updateFormat(custom("ONE", id));
        QTRY_COMPARE(service.formats().size(), 3);
        QTRY_COMPARE(names(service.formats()), (QStringList{"ONE", "other", "two"}));
        service.deleteFormat(id);
        QTRY_COMPARE(names(service.formats()), QStringList{"other"});
        QCOMPARE(stored(store), service.formats());
    }

    void updateOfAnUnknownIdStillRewritesTheList()
    {
        MemoryKeyValueStore store;
        store.setData(key, FormatTemplate::encodeList({custom("A")}));
        SyncService service(store);
        const int writes = store.writeCount();
        service.updateFormat(FormatTemplate::builtinTemplates()[2]);
        QTRY_COMPARE(store.writeCount(), writes + 1);
        QCOMPARE(names(service.formats()), QStringList{"A"});
    }

    void deletingTheLastFormatStoresAnEmptyArray()
    {
        MemoryKeyValueStore store;
        const FormatTemplate a = custom("A");
        store.setData(key, FormatTemplate::encodeList({a}));
        SyncService service(store);
        service.deleteFormat(a.id);
        QTRY_VERIFY(service.formats().isEmpty());
        QCOMPARE(store.data(key).value_or("-"), QByteArray("[]"));
    }

    // A stored list with one bad element starts empty; its bytes stay until
    // the next edit replaces them, and are then kept under the backup key.
    void unreadableListIsKeptUntilAndBeyondTheNextEdit()
    {
        QStringList lines;
        console::setSink([&](const QString& l) { lines.append(l); });
        MemoryKeyValueStore store;
        QJsonObject broken = custom("B").toJson();
        broken.remove(QStringLiteral("createdAt"));
        const QByteArray bytes = "[" + JsonCoding::compact(custom("A").toJson()) + "," + JsonCoding::compact(broken) + "]";
        store.setData(key, bytes);
        SyncService service(store);
        QVERIFY(service.formats().isEmpty());
        QCOMPARE(store.data(key).value_or(""), bytes);
        QVERIFY(lines.isEmpty());
        // Not silently: the user is told, and where the bytes are.
        const std::optional<QString> problem = service.loadProblem();
        QVERIFY(problem);
        QVERIFY2(problem->startsWith(QStringLiteral("Your own formats could not be read")), qPrintable(*problem));
        QVERIFY2(problem->contains(QStringLiteral("\u201ccom.wendra.customFormats.unreadable\u201d")), qPrintable(*problem));
        service.addFormat(custom("C"));
        QTRY_COMPARE(names(stored(store)), QStringList{"C"});
        console::setSink({});
        QCOMPARE(store.data(StoreKeys::unreadable(key)).value_or(""), bytes);
        QCOMPARE(lines, QStringList{QStringLiteral("[SyncService] Stored document could not be read, kept its bytes under: "
                                                   "com.wendra.customFormats.unreadable")});
    }

    void editsFromAWorkerThreadApplyOnTheMainThread()
    {
        MemoryKeyValueStore store;
        SyncService service(store);
        QThread* changedOn = nullptr;
        connect(&service, &SyncService::formatsChanged, this, [&] { changedOn = QThread::currentThread(); },
                Qt::DirectConnection);
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < 20; ++i)
                service.addFormat(custom(QString::number(i)));
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(service.formats().size(), 20);
        QCOMPARE(changedOn, QThread::currentThread());
        for (int i = 0; i < 20; ++i)
            QCOMPARE(service.formats()[i].name, QString::number(i));
    }
};

QTEST_GUILESS_MAIN(TestSyncService)
#include "tst_SyncService.moc"
