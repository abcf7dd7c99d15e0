// Fuzzes the custom formats decoder. It must never crash; a rejected list
// leaves the store's list empty and the stored bytes untouched until the next
// edit, which keeps them under the backup key; an accepted one loads as
// decoded and re-encodes to itself.
#include "output/SyncService.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "fuzz_formats: %s\n  input: %s\n", what, input.toPercentEncoding().constData());
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The edits run queued on the event loop of this thread.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = FormatTemplate::decodeList(input);

    MemoryKeyValueStore store;
    store.setData(StoreKeys::customFormats, input);
    SyncService service(store);

    if (!decoded) {
        if (!service.formats().isEmpty())
            violated("rejected list did not start empty", input);
        if (store.writeCount() != 1 || store.data(StoreKeys::customFormats) != input)
            violated("rejected list was touched before an edit", input);
        service.deleteFormat(QUuid());
        QCoreApplication::sendPostedEvents(&service);
        if (store.data(StoreKeys::customFormats) != QByteArray("[]"))
            violated("edit did not store the current (empty) list", input);
        if (store.data(StoreKeys::unreadable(StoreKeys::customFormats)) != input)
            violated("rejected list was not kept under the backup key", input);
        return 0;
    }
    if (service.formats() != *decoded)
        violated("loaded list differs from the decoded one", input);
    const QByteArray encoded = FormatTemplate::encodeList(*decoded);
    const auto again = FormatTemplate::decodeList(encoded);
    if (!again || *again != *decoded || FormatTemplate::encodeList(*again) != encoded)
        violated("accepted list does not survive its own encoding", input);
    return 0;
}
