/*
 * Turns starting at login on and off through a desktop entry in the user's autostart directory.
 * isEnabled reads the file's [Desktop Entry] group for the two switches that turn it off.
 * setEnabled either writes the text from entryText, with the path quoted by quotedExec, or deletes
 * the file.
 */
#include "ui/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace AutostartEntry {

QString filePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/wendra.desktop"));
}

bool isEnabled()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Only keys inside the [Desktop Entry] group count; a missing file reads as off, and a file
    // with neither switch reads as on.
    bool inEntry = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        // Lines without =, such as blank lines, are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    return true;
}

QString quotedExec(const QString& path)
{
    // Desktop entry Exec quoting: reserved characters need double quotes, and
    // inside them ", `, $ and \ are escaped with a backslash. A literal % is
    // written %% everywhere (it introduces field codes).
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Example: "/x/a$b" has a reserved character, so it becomes "/x/a\$b" inside double quotes,
    // and after the final doubling the value reads "/x/a\\$b" inside them. "100%" needs no quotes
    // and becomes "100%%".
    bool needsQuotes = false;
    for (QChar c : path)
        if (reserved.contains(c))
            needsQuotes = true;
    QString out;
    for (QChar c : path) {
        if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
            continue;
        }
        if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        out += c;
    }
    if (needsQuotes)
        out = QLatin1Char('"') + out + QLatin1Char('"');
    // The Exec value is itself a string value: its backslashes are escaped.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return out;
}

QString entryText(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Wendra\n"
                          "Comment=Push-to-talk dictation\n"
                          "Exec=%1\n"
                          "Icon=wendra\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExec(executable));
}

bool setEnabled(bool enabled, const QString& executable)
{
    const QString path = filePath();
    // A file that is already missing counts as success.
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);
    // An empty executable means this program's own path.
    const QString exe = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(entryText(exe).toUtf8());
    return file.commit();
}

}  // namespace AutostartEntry
