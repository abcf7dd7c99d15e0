/*
 * Exercises DictionaryService and DictionaryCoding with Qt Test. It covers how corrections rewrite
 * text, how the stored dictionary is seeded, loaded, encoded and backed up when unreadable, how
 * entries are updated and packs installed, and how corrections behave while another thread swaps
 * the list. The Service fixture pairs an in-memory store with two things: a console sink that
 * records every printed line, and a service whose clock returns fixedNow, so dates and messages
 * can be compared exactly. To test loading, a test first writes a document into the fixture's
 * store and then calls create(), which builds a fresh service over the same store so that
 * construction performs the load.
 */
#include "settings/ConsoleLine.h"
#include "settings/JsonCoding.h"
#include "speech/dictionary/DictionaryService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrent>
#include <QtTest>

namespace {
// Store key under which the tests read and plant the dictionary document;
// StoreKeys::unreadable(key) is the backup key checked later.
const QString key = StoreKeys::dictionary;
// The fixed clock is 760000000 s and 250 ms after the reference date, which the stored form writes
// as 760000000.25, as firstStartSeedsTwoEntriesAndStoresThem checks.
const QDateTime fixedNow = JsonCoding::referenceDate().addSecs(760000000).addMSecs(250);

// Builds an entry through make() at fixedNow, then sets language and the enabled flag, so by
// default an entry has no language and is enabled.
DictionaryEntry entry(const QString& from, const QString& to, std::optional<QString> language = std::nullopt,
                      bool enabled = true)
{
    DictionaryEntry e = DictionaryEntry::make(from, to, fixedNow);
    e.language = std::move(language);
    e.isEnabled = enabled;
    return e;
}

using Entries = QList<DictionaryEntry>;

// Test fixture owning the store, the captured console lines and the service under test; the
// service is held by pointer so create() can replace it while the store and lines persist.
struct Service {
    MemoryKeyValueStore store;
    QStringList lines;
    std::unique_ptr<DictionaryService> service;
    explicit Service(const QString& packs = DictionaryService::defaultPackDirectory())
    {
        // The sink captures this fixture, so the destructor must clear it; otherwise later console
        // output would append to a destroyed list.
        console::setSink([this](const QString& l) { lines.append(l); });
        // Built after the sink is set so lines printed while loading or seeding are recorded.
        create(packs);
    }
    ~Service() { console::setSink({}); }
    void create(const QString& packs = DictionaryService::defaultPackDirectory())
    {
        // The new service is constructed, and so loads from the store, before the assignment
        // destroys the old one; both use the same store.
        service = std::make_unique<DictionaryService>(store, packs, [] { return fixedNow; });
    }
    // Lets tests write s->method() as if the fixture were the service.
    DictionaryService* operator->() { return service.get(); }
    // Decodes what is actually stored; a missing key becomes the non-JSON "x", so a missing and an
    // undecodable document both yield an empty list.
    Entries stored() const { return DictionaryCoding::decodeEntries(store.data(key).value_or("x")).value_or(Entries{}); }
};
}  // namespace

// Registers the list type so QTest::addColumn<Entries> and QFETCH can carry it.
Q_DECLARE_METATYPE(Entries)

class TestDictionaryService : public QObject {
    Q_OBJECT
private slots:
    void correctionsFollowOrderWordsAndCase_data()
    {
        // Each row gives the entries, the language passed to the corrections, the input and the
        // expected output; an empty language string stands for no language.
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The two entries a first start seeds, reused by the first rows.
        const Entries seeds{entry("wendrah", "Wendra"), entry("wendry", "Wendra")};
        QTest::newRow("seed entry") << seeds << "" << "i use wendrah daily" << "i use Wendra daily";
        QTest::newRow("match ignores case, replacement as written") << seeds << "" << "WENDRY" << "Wendra";
        QTest::newRow("whole words only") << Entries{entry("cat", "dog")} << "" << "cat, Cat and concat"
                                          << "dog, dog and concat";
        // york comes first in the list, yet "new york" wins, so the longer fromText must be tried
        // before the shorter one whatever the stored order.
        QTest::newRow("longest first") << Entries{entry("york", "Yorkshire"), entry("new york", "NYC")} << ""
                                       << "I love new york" << "I love NYC";
        // Entries run one after another on the growing result: a1 becomes b1, then the later entry
        // turns b1 into c1.
        QTest::newRow("chain in stored order") << Entries{entry("a1", "b1"), entry("b1", "c1")} << "" << "a1" << "c1";
        // Reversed, the b1 entry has already run when a1 becomes b1, so the result stops at b1.
        QTest::newRow("chain against stored order") << Entries{entry("b1", "c1"), entry("a1", "b1")} << "" << "a1" << "b1";
        // $0 stands for the matched text as it appeared, here "Kube" with its capital.
        QTest::newRow("$0 inserts the match") << Entries{entry("kube", "[$0]")} << "" << "Kube ok" << "[Kube] ok";
        QTest::newRow("backslash escapes the dollar") << Entries{entry("x", "a\\$b")} << "" << "x" << "a$b";
        QTest::newRow("backslash escapes a backslash") << Entries{entry("x", "a\\\\b")} << "" << "x" << "a\\b";
        QTest::newRow("missing group inserts nothing") << Entries{entry("x", "<$1>")} << "" << "x" << "<>";
        // $0 is read and the following 5 stays literal, so "x" gives "x5" rather than a group 05.
        QTest::newRow("digits after an existing group are text") << Entries{entry("x", "$05")} << "" << "x" << "x5";
        QTest::newRow("dollar without digit is text") << Entries{entry("x", "$ and $a")} << "" << "x" << "$ and $a";
        QTest::newRow("trailing backslash is dropped") << Entries{entry("x", "y\\")} << "" << "x" << "y";
        QTest::newRow("other text as written") << Entries{entry("cpp", "C++ {{x}} .*")} << "" << "cpp" << "C++ {{x}} .*";
        QTest::newRow("metacharacters match literally") << Entries{entry("a.b", "X")} << "" << "axb a.b" << "axb X";
        // With a space after the trailing '!' there is no match, because the character after it
        // must be a word character; directly followed by "nice", as in the next row, it matches.
        QTest::newRow("trailing non-word needs a word after it")
            << Entries{entry("wow!", "WOW")} << "" << "wow! nice" << "wow! nice";
        QTest::newRow("trailing non-word before a word") << Entries{entry("wow!", "WOW")} << "" << "wow!nice"
                                                         << "WOWnice";
        // é counts as a word character, so café inside cafés is not a whole word.
        QTest::newRow("letters beyond ASCII are word characters")
            << Entries{entry("café", "Café")} << "" << "cafés café" << "cafés Café";
        QTest::newRow("word ending in a combining accent")
            << Entries{entry(QString::fromUtf8("cafe\u0301"), "Café")} << "" << QString::fromUtf8("le cafe\u0301 noir")
            << "le Café noir";
        // The combining accent after "cafe" keeps the word going, so only the second, bare cafe is
        // replaced.
        QTest::newRow("combining accent continues the word")
            << Entries{entry("cafe", "CAFE")} << "" << QString::fromUtf8("cafe\u0301 cafe") << QString::fromUtf8("cafe\u0301 CAFE");
        QTest::newRow("digits and underscore are word characters")
            << Entries{entry("id", "ID")} << "" << "id id2 _id my_id id." << "ID id2 _id my_id ID.";
        QTest::newRow("non-ASCII case folding") << Entries{entry("über", "Über")} << "" << "ÜBER uns" << "Über uns";
        QTest::newRow("language entry applies to its language") << Entries{entry("hallo", "Hallo!", "de")} << "de"
                                                                 << "hallo" << "Hallo!";
        QTest::newRow("language entry skipped for another language") << Entries{entry("hallo", "Hallo!", "de")} << "en"
                                                                      << "hallo" << "hallo";
        QTest::newRow("language entry skipped without language") << Entries{entry("hallo", "Hallo!", "de")} << ""
                                                                 << "hallo" << "hallo";
        QTest::newRow("language compared exactly") << Entries{entry("hallo", "Hallo!", "de")} << "DE" << "hallo"
                                                   << "hallo";
        QTest::newRow("entry without language applies to all") << Entries{entry("hallo", "Hallo!")} << "de" << "hallo"
                                                               << "Hallo!";
        QTest::newRow("disabled entry never applies")
            << Entries{entry("cat", "dog", std::nullopt, false)} << "" << "cat" << "cat";
        QTest::newRow("empty dictionary") << Entries{} << "" << "unchanged text" << "unchanged text";
        // An entry with an empty fromText must leave the text untouched rather than insert X
        // anywhere.
        QTest::newRow("empty fromText changes nothing") << Entries{entry("", "X")} << "" << "a b" << "a b";
        // "é" written as e + combining accent is one character: "abc" (3)
        // runs before it (2), so the chain does not continue.
        QTest::newRow("length counts characters, not code units")
            << Entries{entry(QString::fromUtf8("e\u0301x"), "abc"), entry("abc", "Z")} << "" << QString::fromUtf8("e\u0301x")
            << "abc";
        // A lone high surrogate makes the input invalid UTF-16, and the expected output keeps even
        // the valid " a" unreplaced.
        QTest::newRow("invalid text is left alone") << Entries{entry("a", "b")} << "" << QString(QChar(0xD800)) + " a"
                                                    << QString(QChar(0xD800)) + " a";
    }
    // Each row is checked twice, through the static function on the raw list and through a service
    // after setEntries, so both paths must give the same result.
    void correctionsFollowOrderWordsAndCase()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, language);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(DictionaryService::applyCorrections(entries, input, language), expected);
        Service s;
        s->setEntries(entries);
        QCOMPARE(s->applyCorrections(input, language), expected);
    }

    void firstStartSeedsTwoEntriesAndStoresThem()
    {
        // With an empty store the constructor seeds two entries and stores them.
        Service s;
        const Entries entries = s->entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].fromText, QStringLiteral("wendrah"));
        QCOMPARE(entries[1].fromText, QStringLiteral("wendry"));
        for (const DictionaryEntry& e : entries) {
            QCOMPARE(e.toText, QStringLiteral("Wendra"));
            QVERIFY(!e.language && !e.domainPack);
            QVERIFY(e.isEnabled);
            QCOMPARE(e.createdAt, fixedNow);
            QCOMPARE(e.updatedAt, fixedNow);
        }
        // The seeds get distinct ids although both are created at the same instant.
        QVERIFY(entries[0].id != entries[1].id);
        QCOMPARE(s.stored(), entries);
        // The stored form: keys as the fields, no language or pack, upper-case
        // ids, dates in seconds since 2001 with their fraction.
        const QJsonArray array = QJsonDocument::fromJson(*s.store.data(key)).array();
        const QJsonObject first = array.first().toObject();
        // QJsonObject lists its keys in sorted order, so this compares the exact key set; absent
        // optional keys must be omitted, not written as null.
        QCOMPARE(QStringList(first.keys()),
                 (QStringList{"createdAt", "fromText", "id", "isEnabled", "toText", "updatedAt"}));
        QCOMPARE(first.value("id").toString(), first.value("id").toString().toUpper());
        QCOMPARE(first.value("createdAt").toDouble(), 760000000.25);
        // The document is written compactly, on a single line.
        QVERIFY(!s.store.data(key)->contains('\n'));
        // A first start prints nothing.
        QVERIFY(s.lines.isEmpty());
    }

    void storedDictionaryIsLoadedNotReseeded()
    {
        Service s;
        const Entries mine{entry("foo", "bar", "de"), entry("baz", "qux")};
        // Planted after the first service seeded the store; create() then builds a service that
        // must read these two entries back unchanged, language included.
        s.store.setData(key, DictionaryCoding::encodeEntries(mine));
        s.create();
        QCOMPARE(s->entries(), mine);
    }

    void storedEmptyArrayIsSeeded()
    {
        Service s;
        // An empty array is readable but empty, so it is treated like a first start: seeded and
        // stored, with no backup written.
        s.store.setData(key, "[]");
        s.create();
        QCOMPARE(s->entries().size(), 2);
        QCOMPARE(s.stored(), s->entries());
        QVERIFY(!s.store.data(StoreKeys::unreadable(key)));
    }

    void goldenDocumentRoundTripsByteForByte()
    {
        // Two entries covering both optional keys, integral and negative dates, escaped quotes and
        // backslashes, and a non-ASCII character; keys appear sorted and whole-second dates carry
        // no fraction, so any change to key order, number formatting or escaping breaks the byte
        // comparison.
        const QByteArray golden =
            "[{\"createdAt\":760000000.25,\"domainPack\":\"medical\",\"fromText\":\"met for men\",\"id\":"
            "\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"isEnabled\":true,\"language\":\"en\",\"toText\":\"metformin\","
            "\"updatedAt\":760000001},{\"createdAt\":-12.5,\"fromText\":\"a\\\"b\",\"id\":"
            "\"00000000-0000-0000-0000-000000000000\",\"isEnabled\":false,\"toText\":\"$0 \\\\ é\",\"updatedAt\":0}]";
        const auto entries = DictionaryCoding::decodeEntries(golden);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        QCOMPARE(entries->at(0).domainPack, std::optional<QString>(QStringLiteral("medical")));
        // -12.5 seconds becomes 12500 ms before the reference date.
        QCOMPARE(entries->at(1).createdAt, JsonCoding::referenceDate().addMSecs(-12500));
        QCOMPARE(DictionaryCoding::encodeEntries(*entries), golden);

        Service s;
        s.store.setData(key, golden);
        s.create();
        // Loading and then saving through the service must reproduce the same bytes, not just
        // equal entries.
        s->save();
        QCOMPARE(*s.store.data(key), golden);
    }

    void malformedStoredEntryRejectsTheWholeArray_data()
    {
        QTest::addColumn<QByteArray>("document");
        // A valid entry that every row puts first, with a faulty one second, so a pass shows that
        // one bad element rejects the whole array rather than only itself.
        const QByteArray good = "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"fromText\":\"a\",\"toText\":\"b\","
                                "\"isEnabled\":true,\"createdAt\":1,\"updatedAt\":2}";
        auto row = [&](const char* name, const QByteArray& second) {
            QTest::newRow(name) << QByteArray("[" + good + "," + second + "]");
        };
        // Re-encodes good without one key, keeping the others.
        auto without = [&](const char* k) {
            QJsonObject o = QJsonDocument::fromJson(good).object();
            o.remove(QLatin1String(k));
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        // Re-encodes good with one key added or overwritten by a value of the wrong form.
        auto with = [&](const char* k, const QJsonValue& v) {
            QJsonObject o = QJsonDocument::fromJson(good).object();
            o.insert(QLatin1String(k), v);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        row("entry lacks isEnabled", without("isEnabled"));
        row("entry lacks id", without("id"));
        row("entry lacks fromText", without("fromText"));
        row("entry lacks toText", without("toText"));
        row("entry lacks createdAt", without("createdAt"));
        row("entry lacks updatedAt", without("updatedAt"));
        row("id not a UUID", with("id", "not-a-uuid"));
        row("id with braces", with("id", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
        row("isEnabled is a number", with("isEnabled", 1));
        row("date is a string", with("createdAt", "2024-01-01"));
        row("language is a number", with("language", 7));
        row("domainPack is an object", with("domainPack", QJsonObject{}));
        row("entry is not an object", "\"wendrah\"");
        // The last two rows replace the whole document: a bare object, and an array left unclosed.
        QTest::newRow("not an array") << QByteArray(good);
        QTest::newRow("not JSON") << QByteArray("[" + good);
    }
    void malformedStoredEntryRejectsTheWholeArray()
    {
        QFETCH(QByteArray, document);
        // decodeEntries returns an empty optional on any failure.
        QVERIFY(!DictionaryCoding::decodeEntries(document));
    }

    void optionalKeysMayBeNull()
    {
        // Null optional keys count as absent, an unknown key such as "extra" is ignored, and a
        // lower-case id parses to the same UUID as its upper-case form.
        const auto entries = DictionaryCoding::decodeEntries(
            "[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"fromText\":\"a\",\"toText\":\"b\",\"isEnabled\":true,"
            "\"createdAt\":1,\"updatedAt\":2,\"language\":null,\"domainPack\":null,\"extra\":[1]}]");
        QVERIFY(entries);
        QVERIFY(!entries->first().language && !entries->first().domainPack);
        QCOMPARE(entries->first().id, QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
    }

    // One bad byte must not destroy the user's dictionary: the unreadable
    // document is kept under its backup key when the seeds replace it.
    void unreadableDictionaryIsBackedUpBeforeReseeding()
    {
        Service s;
        // Lacks isEnabled, so it cannot be decoded.
        const QByteArray damaged = "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"fromText\":\"kuber netties\","
                                   "\"toText\":\"Kubernetes\",\"createdAt\":1,\"updatedAt\":2}]";
        s.store.setData(key, damaged);
        // Drops what the first construction printed so only the reload's messages are compared.
        s.lines.clear();
        s.create();
        QCOMPARE(s->entries().size(), 2);
        QCOMPARE(s->entries().first().fromText, QStringLiteral("wendrah"));
        QCOMPARE(s.stored(), s->entries());
        // The backup holds the exact damaged bytes.
        QCOMPARE(s.store.data(StoreKeys::unreadable(key)).value_or(""), damaged);
        QCOMPARE(s.lines, QStringList{QStringLiteral("[DictionaryService] Stored document could not be read, kept its "
                                                     "bytes under: com.wendra.dictionary.unreadable")});
        // ... and the user is told where it is.
        const std::optional<QString> problem = s->loadProblem();
        QVERIFY(problem);
        // The backup key must appear in curly quotes in the message.
        QVERIFY2(problem->contains(QStringLiteral("\u201ccom.wendra.dictionary.unreadable\u201d")), qPrintable(*problem));
    }

    // A settings file that cannot be read at all is damaged, not new: it is
    // copied aside at once, the user is told where, and the seeds are not
    // written over it. A new file, or one holding only other documents of
    // ours, is a fresh start: seeded and stored without a word.
    void damagedSettingsFileIsCopiedAndNotOverwrittenWithTheSeeds()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Wendra.conf"));
        const QByteArray damaged("\x01\x02garbage\xff\xfe[[[=\n");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        // A store backed by the damaged file on disk rather than by memory.
        KeyValueStore store(path);
        DictionaryService service(store, DictionaryService::defaultPackDirectory(), [] { return fixedNow; });
        QCOMPARE(service.entries().size(), 2);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The service holds the seeds, yet the damaged file is byte for byte as it was.
        QCOMPARE(file.readAll(), damaged);
        const std::optional<QString> problem = service.loadProblem();
        QVERIFY(problem);
        // The message names the copy as the file path plus ".unreadable-" and a suffix; finding
        // that position lets the path be cut out.
        const qsizetype at = problem->indexOf(path + QStringLiteral(".unreadable-"));
        QVERIFY2(at >= 0, qPrintable(*problem));
        QFile copy(problem->mid(at).chopped(1));  // up to the closing full stop
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), damaged);

        // A new file, and one holding only the user preferences document, must both count as fresh
        // starts, with no problem reported and the seeds written to the store.
        for (const bool prefsOnly : {false, true}) {
            QTemporaryDir fresh;
            KeyValueStore freshStore(fresh.filePath(QStringLiteral("Wendra.conf")));
            if (prefsOnly)
                freshStore.setData(StoreKeys::userPreferences, "{}");
            DictionaryService seeded(freshStore, DictionaryService::defaultPackDirectory(), [] { return fixedNow; });
            QVERIFY(!seeded.loadProblem());
            QCOMPARE(DictionaryCoding::decodeEntries(freshStore.data(key).value_or("x")).value_or(Entries{}), seeded.entries());
        }
    }

    void updateEntryReplacesInPlaceAndSaves()
    {
        Service s;
        DictionaryEntry second = s->entries().at(1);
        second.toText = QStringLiteral("WENDRA");
        second.isEnabled = false;
        second.updatedAt = fixedNow.addSecs(5);
        // Counted after the seeding write, so only the update's write is measured.
        const int writes = s.store.writeCount();
        QSignalSpy changed(s.service.get(), &DictionaryService::entriesChanged);
        // The entry with the matching id is replaced where it stands, followed by one save and one
        // entriesChanged.
        s->updateEntry(second);
        QCOMPARE(s->entries().at(1), second);
        QCOMPARE(s->entries().size(), 2);
        QCOMPARE(s.store.writeCount(), writes + 1);
        QCOMPARE(s.stored(), s->entries());
        QCOMPARE(changed.count(), 1);

        // A fresh id matches no entry, so nothing is replaced or written.
        DictionaryEntry stranger = entry("x", "y");
        s->updateEntry(stranger);
        QCOMPARE(s.store.writeCount(), writes + 1);
        QCOMPARE(s->entries().size(), 2);
    }

    void installingAPackTwiceAddsItsEntriesTwice()
    {
        Service s;
        s->installPack(QStringLiteral("medical"));
        const Entries once = s->entries();
        // The two seeds stay first and the pack's entries are appended after them.
        QVERIFY(once.size() > 2 + 30);
        const int packSize = int(once.size()) - 2;
        for (qsizetype i = 2; i < once.size(); ++i) {
            QCOMPARE(once[i].domainPack, std::optional<QString>(QStringLiteral("medical")));
            QVERIFY(!once[i].language);
            QVERIFY(once[i].isEnabled);
            QCOMPARE(once[i].createdAt, fixedNow);
        }
        // A second install appends the same texts again under new ids; nothing is deduplicated.
        s->installPack(QStringLiteral("medical"));
        const Entries twice = s->entries();
        QCOMPARE(twice.size(), 2 + 2 * packSize);
        for (int i = 0; i < packSize; ++i) {
            QCOMPARE(twice[2 + packSize + i].fromText, twice[2 + i].fromText);
            QVERIFY(twice[2 + packSize + i].id != twice[2 + i].id);
        }
        // The pack is named once however many times it was installed.
        QCOMPARE(s->installedPacks(), QStringList{QStringLiteral("medical")});
        QCOMPARE(s.stored(), twice);
        // Pack entries correct like any other.
        QCOMPARE(s->applyCorrections(QStringLiteral("start met for men today")), QStringLiteral("start metformin today"));
        QVERIFY(s.lines.isEmpty());
    }

    void installedPacksListsEachPackOnce()
    {
        Service s;
        s->installPack(QStringLiteral("dev"));
        s->installPack(QStringLiteral("legal"));
        s->installPack(QStringLiteral("dev"));
        QStringList packs = s->installedPacks();
        // Sorted before comparing because only which packs are listed is checked, not their order.
        packs.sort();
        QCOMPARE(packs, (QStringList{QStringLiteral("dev"), QStringLiteral("legal")}));
    }

    void packProblemsAreReportedAndChangeNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing") << "astronomy" << "[DictionaryService] Pack not found: astronomy";
        // The path resolves to the existing packs/good.json, yet it must still be refused as not
        // found.
        QTest::newRow("path outside the pack folder") << "../packs/good" << "[DictionaryService] Pack not found: ../packs/good";
        // A directory named folder.json exists and must be reported as not found rather than read.
        QTest::newRow("folder named like a pack") << "folder" << "[DictionaryService] Pack not found: folder";
        QTest::newRow("not JSON") << "broken" << "[DictionaryService] Failed to decode pack: broken";
        // The first item is fine but the second lacks toText, and the whole pack is refused.
        QTest::newRow("item without toText") << "partial" << "[DictionaryService] Failed to decode pack: partial";
        QTest::newRow("object instead of array") << "object" << "[DictionaryService] Failed to decode pack: object";
    }
    void packProblemsAreReportedAndChangeNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, line);
        QTemporaryDir dir;
        // Creates packs/ and, inside it, a directory named folder.json.
        QDir(dir.path()).mkpath(QStringLiteral("packs/folder.json"));
        auto write = [&](const QString& file, const QByteArray& content) {
            QFile f(dir.filePath(QStringLiteral("packs/") + file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write(QStringLiteral("good.json"), "[{\"fromText\":\"a\",\"toText\":\"b\"}]");
        write(QStringLiteral("broken.json"), "[{\"fromText\":");
        write(QStringLiteral("partial.json"), "[{\"fromText\":\"a\",\"toText\":\"b\"},{\"fromText\":\"c\"}]");
        write(QStringLiteral("object.json"), "{\"fromText\":\"a\",\"toText\":\"b\"}");
        // The fixture reads packs from this temporary folder instead of the default one.
        Service s(dir.filePath(QStringLiteral("packs")));
        const Entries before = s->entries();
        const int writes = s.store.writeCount();
        s.lines.clear();
        s->installPack(name);
        QCOMPARE(s.lines, QStringList{line});
        QCOMPARE(s->entries(), before);
        // A failed install prints exactly one line and changes neither the list nor the store.
        QCOMPARE(s.store.writeCount(), writes);

        s->installPack(QStringLiteral("good"));  // the folder itself works
        QCOMPARE(s->entries().size(), before.size() + 1);
    }

    // The pipeline applies corrections on a worker while the settings may
    // change the list on the main thread.
    void correctionsOnAWorkerSeeAWholeList()
    {
        Service s;
        const Entries a{entry("alpha", "A"), entry("beta", "B")};
        const Entries b{entry("alpha", "1"), entry("beta", "2")};
        s->setEntries(a);
        // The worker applies corrections 2000 times while the main thread swaps between the two
        // lists 2000 times.
        QFuture<QStringList> results = QtConcurrent::run([&] {
            QStringList seen;
            for (int i = 0; i < 2000; ++i)
                seen.append(s->applyCorrections(QStringLiteral("alpha beta")));
            return seen;
        });
        for (int i = 0; i < 2000; ++i)
            s->setEntries(i % 2 ? a : b);
        // result() waits for the worker, so s outlives it; each result must come from one whole
        // list, never a mix such as "A 2".
        for (const QString& r : results.result())
            QVERIFY2(r == QLatin1String("A B") || r == QLatin1String("1 2"), qPrintable(r));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestDictionaryService)
#include "tst_DictionaryService.moc"
