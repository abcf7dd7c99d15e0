// wendra-cli export KEY
// Prints one stored document exactly as stored (nothing when absent).
#include "cli/CliCommand.h"
#include "settings/KeyValueStore.h"

#include <cstdio>

namespace {
// Lists each of the three stored documents followed by its unreadable backup key, six keys in all.
QStringList exportableKeys()
{
    QStringList keys;
    for (const QString& key : {StoreKeys::userPreferences, StoreKeys::dictionary, StoreKeys::customFormats})
        keys << key << StoreKeys::unreadable(key);
    return keys;
}

int runExport(const QStringList& args)
{
    // Zero keys and two or more keys are both usage errors that list what is accepted.
    if (args.size() != 1)
        return cli::fail(QStringLiteral("export needs exactly one key, one of: ") + exportableKeys().join(QLatin1String(", ")),
                         2);
    const QString& key = args.first();
    if (!exportableKeys().contains(key))
        return cli::fail(QStringLiteral("unknown key '%1'; expected one of: %2")
                             .arg(key, exportableKeys().join(QLatin1String(", "))),
                         2);
    // The raw stored bytes go to stdout with fwrite rather than writeOut, so they are not
    // re-encoded. An absent key prints nothing and still exits 0.
    const std::optional<QByteArray> bytes = KeyValueStore::shared().data(key);
    if (bytes) {
        std::fwrite(bytes->constData(), 1, size_t(bytes->size()), stdout);
        std::fflush(stdout);
    }
    return 0;
}

const CliRegistration reg{{QStringLiteral("export"), QStringLiteral("export KEY"),
                           QStringLiteral("Print the stored JSON document under KEY (com.wendra.userPreferences, "
                                          "com.wendra.dictionary, com.wendra.customFormats, or one of their "
                                          ".unreadable backups)."),
                           runExport}};
}  // namespace
