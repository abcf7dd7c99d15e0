#include "ui/SettingsLogic.h"

#include <cmath>

namespace SettingsLogic {

const QList<QPair<QString, QString>>& languages()
{
    static const QList<QPair<QString, QString>> list{
        {"auto", "Auto-detect"}, {"en", "English"},  {"es", "Spanish"}, {"fr", "French"},
        {"de", "German"},        {"zh", "Chinese"},  {"ja", "Japanese"}, {"ko", "Korean"},
        {"pt", "Portuguese"},    {"ar", "Arabic"},   {"hi", "Hindi"},
    };
    return list;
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
