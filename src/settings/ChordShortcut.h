#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

// Actions of a Ctrl+C chord; the raw value is the default second key.
enum class ChordAction { translate, transcribe, rewrite, dictionary, summarize };

namespace ChordActions {
const QList<ChordAction>& allCases();
QString rawValue(ChordAction action);       // "C", "T", "R", "D", "S"
std::optional<ChordAction> fromRawValue(const QString& raw);
QString displayName(ChordAction action);    // "Translate", ...
// Window classes of common terminal emulators (lower case).
QStringList defaultTerminalWindowClasses();
}  // namespace ChordActions

// One stored chord binding, identified by its action.
struct ChordShortcut {
    ChordAction action = ChordAction::translate;
    QString secondKey;
    bool isEnabled = true;

    bool operator==(const ChordShortcut&) const = default;

    // {"action":"T","secondKey":"T","isEnabled":true}; all three keys required.
    QJsonObject toJson() const;
    static std::optional<ChordShortcut> fromJson(const QJsonValue& value);
    // One enabled binding per action, in action order, second key = raw value.
    static QList<ChordShortcut> defaults();
    // Whether a key typing `character` (as the key is labelled, any case) is
    // this binding's second key.
    bool matchesKey(const QString& character) const;
};

size_t qHash(const ChordShortcut& s, size_t seed = 0);

Q_DECLARE_METATYPE(ChordAction)
Q_DECLARE_METATYPE(ChordShortcut)
