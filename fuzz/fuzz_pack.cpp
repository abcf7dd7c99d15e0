// Fuzzes dictionary pack files through DictionaryService::installPack. It
// must never crash; a pack that does not decode changes nothing and reports
// "Failed to decode pack: "; one that does is appended whole, tagged with its
// name. The installed entries are then applied to the pack's own text, which
// runs fuzzed patterns and replacement templates.
#include "settings/ConsoleLine.h"
#include "speech/dictionary/DictionaryService.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "fuzz_pack: %s\n  input: %s\n", what, input.toPercentEncoding().constData());
    std::abort();
}

QStringList lines;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const bool sinkSet = (console::setSink([](const QString& l) { lines.append(l); }), true);
    (void)sinkSet;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(dir.filePath(QStringLiteral("fuzz.json")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            std::abort();
    }
    const auto items = DictionaryCoding::decodePack(input);

    MemoryKeyValueStore store;
    DictionaryService service(store, dir.path());
    const QList<DictionaryEntry> before = service.entries();
    lines.clear();
    service.installPack(QStringLiteral("fuzz"));
    const QList<DictionaryEntry> after = service.entries();

    if (!items) {
        if (after != before || lines != QStringList{QStringLiteral("[DictionaryService] Failed to decode pack: fuzz")})
            violated("rejected pack changed the dictionary or was not reported", input);
        return 0;
    }
    if (after.size() != before.size() + items->size() || !lines.isEmpty())
        violated("accepted pack was not appended whole", input);
    for (qsizetype i = 0; i < items->size(); ++i) {
        const DictionaryEntry& e = after[before.size() + i];
        if (e.fromText != items->at(i).fromText || e.toText != items->at(i).toText
            || e.domainPack != std::optional<QString>(QStringLiteral("fuzz")) || !e.isEnabled)
            violated("installed entry differs from its pack item", input);
    }
    if (DictionaryCoding::decodeEntries(store.data(StoreKeys::dictionary).value_or(QByteArray())) != after)
        violated("installed pack was not stored", input);
    (void)service.applyCorrections(QString::fromUtf8(input));
    return 0;
}
