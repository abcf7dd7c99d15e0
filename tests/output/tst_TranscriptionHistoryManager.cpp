#include "output/TranscriptionHistoryManager.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

class TestTranscriptionHistoryManager : public QObject {
    Q_OBJECT
private slots:
    void keepsTheFiveNewestNewestFirst()
    {
        QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
        TranscriptionHistoryManager history([&] { return now; });
        QVERIFY(history.records().isEmpty());
        QSignalSpy changed(&history, &TranscriptionHistoryManager::recordsChanged);
        for (int i = 1; i <= 6; ++i) {
            history.add(QStringLiteral("text %1").arg(i), QStringLiteral("Raw"));
            QVERIFY(history.records().size() <= TranscriptionHistoryManager::maxRecords);
            now = now.addSecs(1);
        }
        QCOMPARE(changed.count(), 6);
        const QList<TranscriptionRecord> r = history.records();
        QCOMPARE(r.size(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(r[i].text, QStringLiteral("text %1").arg(6 - i));
        QCOMPARE(r.first().timestamp, QDateTime::fromMSecsSinceEpoch(1700000005000LL, Qt::UTC));
    }

    void everyAdditionIsItsOwnRecord()
    {
        TranscriptionHistoryManager history;
        history.add(QStringLiteral("same"), QStringLiteral("Summary"));
        history.add(QStringLiteral("same"), QStringLiteral("Summary"));
        history.add(QString(), QStringLiteral("Raw"));
        const QList<TranscriptionRecord> r = history.records();
        QCOMPARE(r.size(), 3);
        QSet<QUuid> ids{r[0].id, r[1].id, r[2].id};
        QCOMPARE(ids.size(), 3);
        QVERIFY(!r[0].id.isNull());
        QCOMPARE(r[0].text, QString());
        QCOMPARE(r[0].format, QStringLiteral("Raw"));
        QCOMPARE(r[1].format, QStringLiteral("Summary"));
    }

    void popoverCanClearTheList()
    {
        TranscriptionHistoryManager history;
        history.add(QStringLiteral("a"), QStringLiteral("Raw"));
        QSignalSpy changed(&history, &TranscriptionHistoryManager::recordsChanged);
        history.clear();
        QVERIFY(history.records().isEmpty());
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionHistoryManager)
#include "tst_TranscriptionHistoryManager.moc"
