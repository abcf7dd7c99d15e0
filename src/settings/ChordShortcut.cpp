/*
 * Defines the five chord actions with their one-letter stored codes and labels, the default
 * terminal window classes, and the JSON form of a chord shortcut. A shortcut is stored by its
 * action's code, and reading it back goes through fromRawValue. An unknown code or a field of the
 * wrong type drops the whole entry. The defaults pair each action with its own code as its second
 * key, all enabled.
 */
#include "settings/ChordShortcut.h"

#include <QHash>

namespace ChordActions {

const QList<ChordAction>& allCases()
{
    // This order is the order of defaults() and the order in which fromRawValue tries the codes.
    static const QList<ChordAction> cases{ChordAction::translate, ChordAction::transcribe, ChordAction::rewrite,
                                          ChordAction::dictionary, ChordAction::summarize};
    return cases;
}

QString rawValue(ChordAction action)
{
    switch (action) {
    case ChordAction::translate: return QStringLiteral("C");
    case ChordAction::transcribe: return QStringLiteral("T");
    case ChordAction::rewrite: return QStringLiteral("R");
    case ChordAction::dictionary: return QStringLiteral("D");
    case ChordAction::summarize: return QStringLiteral("S");
    }
    // Reached only for a value outside the enum, such as one cast from an int, which gives empty
    // text.
    return {};
}

// Linear search through allCases. The match is exact and case-sensitive, so "C" gives translate
// while "c" gives nullopt.
std::optional<ChordAction> fromRawValue(const QString& raw)
{
    for (ChordAction a : allCases())
        if (rawValue(a) == raw)
            return a;
    return std::nullopt;
}

QString displayName(ChordAction action)
{
    switch (action) {
    case ChordAction::translate: return QStringLiteral("Translate");
    case ChordAction::transcribe: return QStringLiteral("Transcribe");
    case ChordAction::rewrite: return QStringLiteral("Rewrite");
    case ChordAction::dictionary: return QStringLiteral("Dictionary");
    case ChordAction::summarize: return QStringLiteral("Summarize");
    }
    return {};
}

// Window class names of common terminal programs, returned as a new list on each call.
QStringList defaultTerminalWindowClasses()
{
    return {QStringLiteral("xterm"),          QStringLiteral("uxterm"),
            QStringLiteral("urxvt"),          QStringLiteral("rxvt"),
            QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"),
            QStringLiteral("kgx"),            QStringLiteral("org.gnome.console"),
            QStringLiteral("ptyxis"),         QStringLiteral("org.gnome.ptyxis"),
            QStringLiteral("konsole"),        QStringLiteral("yakuake"),
            QStringLiteral("xfce4-terminal"), QStringLiteral("mate-terminal"),
            QStringLiteral("lxterminal"),     QStringLiteral("qterminal"),
            QStringLiteral("terminator"),     QStringLiteral("tilix"),
            QStringLiteral("guake"),          QStringLiteral("tilda"),
            QStringLiteral("sakura"),         QStringLiteral("terminology"),
            QStringLiteral("alacritty"),      QStringLiteral("kitty"),
            QStringLiteral("foot"),           QStringLiteral("st"),
            QStringLiteral("st-256color"),    QStringLiteral("wezterm"),
            QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("ghostty"),
            QStringLiteral("com.mitchellh.ghostty"),  QStringLiteral("deepin-terminal"),
            QStringLiteral("io.elementary.terminal"), QStringLiteral("cool-retro-term"),
            QStringLiteral("contour"),        QStringLiteral("tabby")};
}

}  // namespace ChordActions

QJsonObject ChordShortcut::toJson() const
{
    // The action is written as its one-letter code, not its display name, so a changed label
    // leaves stored settings readable.
    return QJsonObject{{QStringLiteral("action"), ChordActions::rawValue(action)},
                       {QStringLiteral("secondKey"), secondKey},
                       {QStringLiteral("isEnabled"), isEnabled}};
}

std::optional<ChordShortcut> ChordShortcut::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue action = o.value(QStringLiteral("action"));
    const QJsonValue key = o.value(QStringLiteral("secondKey"));
    const QJsonValue enabled = o.value(QStringLiteral("isEnabled"));
    // Every field must be present with the right JSON type; a missing isEnabled rejects the entry
    // instead of getting a default.
    if (!action.isString() || !key.isString() || !enabled.isBool())
        return std::nullopt;
    const auto a = ChordActions::fromRawValue(action.toString());
    if (!a)
        return std::nullopt;
    return ChordShortcut{*a, key.toString(), enabled.toBool()};
}

QList<ChordShortcut> ChordShortcut::defaults()
{
    QList<ChordShortcut> list;
    // Example: translate gets the second key "C" and is enabled.
    for (ChordAction a : ChordActions::allCases())
        list.append({a, ChordActions::rawValue(a), true});
    return list;
}

bool ChordShortcut::matchesKey(const QString& character) const
{
    // Empty text, as from a key with no character, never matches, not even an empty secondKey.
    // Otherwise case is ignored, so "c" matches "C".
    return !character.isEmpty() && character.compare(secondKey, Qt::CaseInsensitive) == 0;
}

size_t qHash(const ChordShortcut& s, size_t seed)
{
    // Lets ChordShortcut be a key in QHash or QSet; the action enters as its int value, and all
    // three fields feed the hash.
    return qHashMulti(seed, int(s.action), s.secondKey, s.isEnabled);
}
