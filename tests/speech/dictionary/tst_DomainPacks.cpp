/*
 * Checks every pack that DictionaryService::packNames returns against its shipped data. It covers
 * item count, trimming, case-insensitive duplicates, template characters, each item fixing its
 * phrase inside a sentence, corrected text staying unchanged, and installation. load constructs a
 * service before reading the pack from the default directory; asEntries turns the items into
 * entries so the static corrections can run on the whole pack. Each slot reuses shippedPacks_data,
 * giving one row per pack.
 */
#include "speech/dictionary/DictionaryService.h"

#include <QFile>
#include <QSet>
#include <QtTest>

// The packs shipped with the application: well-formed, and each entry fixes
// its own mishearing without another entry of the same pack undoing it.
class TestDomainPacks : public QObject {
    Q_OBJECT

    static QList<PackItem> load(const QString& name)
    {
        MemoryKeyValueStore store;
        DictionaryService service(store, DictionaryService::defaultPackDirectory());  // registers the resources
        QFile f(DictionaryService::defaultPackDirectory() + QLatin1Char('/') + name + QLatin1String(".json"));
        // A missing file gives an empty list, which the size and non-empty checks then reject; a
        // decoding failure does the same.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return DictionaryCoding::decodePack(f.readAll()).value_or(QList<PackItem>{});
    }

    static QList<DictionaryEntry> asEntries(const QList<PackItem>& items)
    {
        QList<DictionaryEntry> entries;
        for (const PackItem& i : items)
            entries.append(DictionaryEntry::make(i.fromText, i.toText));
        return entries;
    }

    static void shippedPacks_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : DictionaryService::packNames())
            QTest::newRow(qPrintable(name)) << name;
    }

private slots:
    void packIsWellFormed_data() { shippedPacks_data(); }
    void packIsWellFormed()
    {
        QFETCH(QString, name);
        const QList<PackItem> items = load(name);
        // Between 30 and 60 items; the count is printed on failure.
        QVERIFY2(items.size() >= 30 && items.size() <= 60, qPrintable(QString::number(items.size())));
        QSet<QString> seen;
        for (const PackItem& i : items) {
            QVERIFY2(!i.fromText.trimmed().isEmpty() && !i.toText.trimmed().isEmpty(), qPrintable(i.fromText));
            QVERIFY2(i.fromText == i.fromText.trimmed() && i.toText == i.toText.trimmed(), qPrintable(i.fromText));
            QVERIFY2(i.fromText != i.toText, qPrintable(i.fromText));
            // Compared lower-cased, so two items differing only in case count as duplicates.
            QVERIFY2(!seen.contains(i.fromText.toLower()), qPrintable(QStringLiteral("twice: ") + i.fromText));
            seen.insert(i.fromText.toLower());
            // Replacements are plain text: no template characters.
            QVERIFY2(!i.toText.contains(QLatin1Char('$')) && !i.toText.contains(QLatin1Char('\\')), qPrintable(i.toText));
        }
    }

    void eachEntryCorrectsItsOwnMishearing_data() { shippedPacks_data(); }
    void eachEntryCorrectsItsOwnMishearing()
    {
        QFETCH(QString, name);
        const QList<PackItem> items = load(name);
        const QList<DictionaryEntry> entries = asEntries(items);
        QVERIFY(!entries.isEmpty());
        for (const PackItem& i : items) {
            // Wrapped in words on both sides so the item must match as a whole word in
            // mid-sentence, with every other item of the pack also applied.
            const QString heard = QStringLiteral("so ") + i.fromText + QStringLiteral(" works");
            QCOMPARE(DictionaryService::applyCorrections(entries, heard, QString()),
                     QStringLiteral("so ") + i.toText + QStringLiteral(" works"));
        }
    }

    void correctedTextStaysCorrected_data() { shippedPacks_data(); }
    void correctedTextStaysCorrected()
    {
        QFETCH(QString, name);
        const QList<PackItem> items = load(name);
        const QList<DictionaryEntry> entries = asEntries(items);
        // Running the whole pack over a replacement must return it unchanged, so no item rewrites
        // another item's output.
        for (const PackItem& i : items)
            QCOMPARE(DictionaryService::applyCorrections(entries, i.toText, QString()), i.toText);
    }

    void installedPackCarriesItsName_data() { shippedPacks_data(); }
    void installedPackCarriesItsName()
    {
        QFETCH(QString, name);
        MemoryKeyValueStore store;
        DictionaryService service(store, DictionaryService::defaultPackDirectory());
        service.installPack(name);
        // The two seed entries plus every item of the pack.
        QCOMPARE(service.entries().size(), 2 + load(name).size());
        QCOMPARE(service.installedPacks(), QStringList{name});
    }
};

QTEST_GUILESS_MAIN(TestDomainPacks)
#include "tst_DomainPacks.moc"
