/*
 * Writes GNOME custom keyboard shortcuts by running the gsettings tool. wendraShortcuts builds the
 * two entries. addShortcuts reads the current custom-keybindings list, writes each entry's name,
 * command and binding under its relocatable schema path, then merges the entry paths into the list
 * and writes it back. formatPathList and parsePathList convert between a QStringList and
 * gsettings' array text.
 */
#include "platform/wayland/gnome/GnomeShortcuts.h"

#include <QProcess>
#include <QRegularExpression>

namespace gnome {

QList<Shortcut> wendraShortcuts(const QString& toggleBinding, const QString& cancelBinding, const QString& cli)
{
    return {{kToggleEntry, QStringLiteral("Wendra: start or stop dictation"), cli + QStringLiteral(" ptt toggle"), toggleBinding},
            {kCancelEntry, QStringLiteral("Wendra: cancel dictation"), cli + QStringLiteral(" ptt cancel"), cancelBinding}};
}

// Each path is wrapped in single quotes with no escaping: {"/a/", "/b/"} becomes "['/a/', '/b/']",
// and an empty list gives "[]".
QString formatPathList(const QStringList& paths)
{
    QStringList quoted;
    for (const QString& p : paths)
        quoted << QLatin1Char('\'') + p + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Collects every single-quoted run in order, so "['/a/', '/b/']" yields "/a/" and "/b/", and "@as
// []" yields an empty list.
QStringList parsePathList(const QString& text)
{
    QStringList paths;
    static const QRegularExpression item(QStringLiteral("'([^']*)'"));
    for (auto it = item.globalMatch(text); it.hasNext();)
        paths << it.next().captured(1);
    return paths;
}

namespace {

// Runs gsettings; the error text when it fails.
QString gsettings(const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("gsettings"), args);
    // Both waits are bounded (3 s to start, 5 s to finish). A run that does not finish or exits
    // non-zero returns its standard error as the error text.
    if (!p.waitForStarted(3000))
        return QStringLiteral("gsettings could not be run (package libglib2.0-bin).");
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return {};
}

// gsettings' quoting of a string value.
QString quoted(const QString& s)
{
    QString escaped = s;
    // Backslashes are doubled before quotes are escaped, because the other order would double the
    // backslash just put before each quote: it's becomes 'it\'s'.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

}  // namespace

QString addShortcuts(const QList<Shortcut>& shortcuts)
{
    QString current;
    // The list is read before any entry is written, so a failed read leaves GNOME's settings
    // untouched.
    if (QString error = gsettings({QStringLiteral("get"), kSchema, QStringLiteral("custom-keybindings")}, &current);
        !error.isEmpty())
        return QStringLiteral("GNOME's shortcut settings could not be read: ") + error;
    for (const Shortcut& s : shortcuts) {
        const QString schema = kEntrySchema + QLatin1Char(':') + s.entry;
        for (const auto& [key, value] : {std::pair{QStringLiteral("name"), s.name}, std::pair{QStringLiteral("command"), s.command},
                                         std::pair{QStringLiteral("binding"), s.binding}})
            if (QString error = gsettings({QStringLiteral("set"), schema, key, quoted(value)}); !error.isEmpty())
                return QStringLiteral("The shortcut could not be written: ") + error;
    }
    // Existing paths keep their order, and an entry already listed is not appended again, so a
    // second call leaves one copy of each.
    QStringList paths = parsePathList(current);
    for (const Shortcut& s : shortcuts)
        if (!paths.contains(s.entry))
            paths << s.entry;
    if (QString error = gsettings({QStringLiteral("set"), kSchema, QStringLiteral("custom-keybindings"), formatPathList(paths)});
        !error.isEmpty())
        return QStringLiteral("The shortcut list could not be written: ") + error;
    return {};
}

}  // namespace gnome
