#include "ui/SettingsLogic.h"

#include "output/LlamaFormattingService.h"

#include <cmath>

namespace SettingsLogic {

std::optional<QString> formattingWarning(const std::optional<FormatTemplate>& selected, const QString& serviceAddress)
{
    if (!selected || selected->systemPrompt.isEmpty())
        return std::nullopt;
    const std::optional<FormattingError> problem = LlamaFormattingService::checkBaseAddress(serviceAddress);
    if (!problem)
        return std::nullopt;
    const QString consequence =
        QStringLiteral("\u201c%1\u201d needs the formatting service; until it is set, dictations are inserted as spoken, "
                       "not formatted.")
            .arg(selected->name);
    if (problem->kind == FormattingError::Kind::notConfigured)
        return consequence + QStringLiteral(" Add the service's address under General.");
    return consequence + QLatin1Char(' ') + problem->message;
}

int thresholdFromSlider(double value)
{
    return int(std::trunc(value));
}

QString thresholdText(int milliseconds)
{
    return QStringLiteral("%1 ms").arg(milliseconds);
}

QString chordBadge(const ChordShortcut& shortcut)
{
    return QStringLiteral("Ctrl+C, ") + shortcut.secondKey;
}

QString chordsCaption()
{
    return QStringLiteral("Press Ctrl+C then a second key within 500 ms to trigger an action on copied text.");
}

QStringList windowClassesFromText(const QString& text)
{
    QStringList classes;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !classes.contains(name, Qt::CaseInsensitive))
            classes << name;
    }
    return classes;
}

QString windowClassesText(const QStringList& classes)
{
    return classes.join(QStringLiteral(", "));
}

QString terminalWindowsCaption()
{
    return QStringLiteral("In these windows Ctrl+C stops a running program, so only Ctrl+Shift+C starts a chord. "
                          "Window classes, separated by commas.");
}

std::optional<QString> capturedKey(const QString& characters)
{
    if (characters.isEmpty())
        return std::nullopt;
    const QString upper = characters.toUpper();
    if (upper.isEmpty())
        return std::nullopt;
    return upper;
}

QList<ChordShortcut> withSecondKey(QList<ChordShortcut> shortcuts, ChordAction action, const QString& key)
{
    for (ChordShortcut& s : shortcuts) {
        if (s.action == action) {
            s.secondKey = key;
            break;
        }
    }
    return shortcuts;
}

QList<ChordShortcut> withEnabled(QList<ChordShortcut> shortcuts, int row, bool enabled)
{
    if (row >= 0 && row < shortcuts.size())
        shortcuts[row].isEnabled = enabled;
    return shortcuts;
}

}  // namespace SettingsLogic
