// Fuzzes the preferences decoder. It must never crash; a rejected document
// leaves every field at its default and the stored bytes untouched until a
// save, which keeps them under the backup key; an accepted one re-encodes to
// a document that decodes to the same record.
#include "settings/UserPreferences.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void violated(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "fuzz_preferences: %s\n  input: %s\n", what, input.toPercentEncoding().constData());
    std::abort();
}

// Timers that never fire: the fuzzer saves by hand.
struct IdleTimer : SingleShotTimer {
    void start(int) override { active = true; }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    bool active = false;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<PreferencesRecord> decoded = PreferencesRecord::decode(input);

    MemoryKeyValueStore store;
    store.setData(StoreKeys::userPreferences, input);
    UserPreferences prefs(store, [](QObject*, std::function<void()>) { return std::make_unique<IdleTimer>(); });

    if (!decoded) {
        if (!(prefs.record() == PreferencesRecord{}))
            violated("rejected document did not give the defaults", input);
        if (store.writeCount() != 1 || store.data(StoreKeys::userPreferences) != input)
            violated("rejected document was touched before a save", input);
        prefs.setSelectedLanguage(QStringLiteral("xx"));
        prefs.save();
        if (store.data(StoreKeys::unreadable(StoreKeys::userPreferences)) != input)
            violated("rejected document was not kept under the backup key", input);
        return 0;
    }

    if (!(prefs.record() == *decoded))
        violated("loaded record differs from the decoded one", input);
    const QByteArray encoded = decoded->encode();
    const std::optional<PreferencesRecord> again = PreferencesRecord::decode(encoded);
    if (!again || !(*again == *decoded))
        violated("accepted record does not survive its own encoding", input);
    if (again->encode() != encoded)
        violated("encoding is not stable", input);
    return 0;
}
