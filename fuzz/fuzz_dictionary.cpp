// Fuzzes the stored dictionary decoder and the corrections. It must never
// crash; a rejected document leaves the two seed entries (stored) and its
// bytes under the backup key; an accepted one loads as decoded (an empty one
// is seeded) and re-encodes to itself. The decoded entries are then applied
// to the input itself (as text), which runs fuzzed patterns and replacement
// templates.
#include "speech/dictionary/DictionaryService.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "fuzz_dictionary: %s\n  input: %s\n", what, input.toPercentEncoding().constData());
    std::abort();
}

bool isSeeded(const QList<DictionaryEntry>& entries)
{
    return entries.size() == 2 && entries[0].fromText == QLatin1String("wendrah")
        && entries[1].fromText == QLatin1String("wendry") && entries[0].toText == QLatin1String("Wendra");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = DictionaryCoding::decodeEntries(input);

    MemoryKeyValueStore store;
    store.setData(StoreKeys::dictionary, input);
    DictionaryService service(store, QStringLiteral(":/nowhere"));
    const QList<DictionaryEntry> entries = service.entries();
    const auto stored = DictionaryCoding::decodeEntries(store.data(StoreKeys::dictionary).value_or(QByteArray()));

    if (!decoded) {
        if (!isSeeded(entries) || !stored || *stored != entries)
            violated("rejected document did not give the stored seed entries", input);
        if (store.data(StoreKeys::unreadable(StoreKeys::dictionary)) != input)
            violated("rejected document was not kept under the backup key", input);
        return 0;
    }
    if (decoded->isEmpty() ? !isSeeded(entries) : entries != *decoded)
        violated("loaded entries differ from the decoded ones", input);
    if (store.data(StoreKeys::unreadable(StoreKeys::dictionary)))
        violated("a readable document was backed up", input);
    const QByteArray encoded = DictionaryCoding::encodeEntries(*decoded);
    const auto again = DictionaryCoding::decodeEntries(encoded);
    if (!again || *again != *decoded || DictionaryCoding::encodeEntries(*again) != encoded)
        violated("accepted entries do not survive their own encoding", input);

    const QString text = QString::fromUtf8(input);
    (void)DictionaryService::applyCorrections(*decoded, text, QString());
    (void)DictionaryService::applyCorrections(*decoded, text, QStringLiteral("en"));
    // With every entry switched off nothing may change.
    QList<DictionaryEntry> disabled = *decoded;
    for (DictionaryEntry& e : disabled)
        e.isEnabled = false;
    if (DictionaryService::applyCorrections(disabled, text, QString()) != text)
        violated("disabled entries changed the text", input);
    return 0;
}
