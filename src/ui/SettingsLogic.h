#pragma once

#include "output/FormatTemplate.h"
#include "settings/ChordShortcut.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

struct PreferencesRecord;

// Rules of the settings tabs, without widgets.
namespace SettingsLogic {

// The warning under the formats list: the selected template asks the
// formatting service, but none is set (or its address cannot be used), so
// dictations go in unformatted. Nothing when formatting can happen or the
// template needs no service.
std::optional<QString> formattingWarning(const std::optional<FormatTemplate>& selected, const PreferencesRecord& settings);
// The same with only the formatting service's address set.
std::optional<QString> formattingWarning(const std::optional<FormatTemplate>& selected, const QString& serviceAddress);


// The threshold slider: 300 to 800 ms in steps of 50.
constexpr int thresholdMinimum = 300;
constexpr int thresholdMaximum = 800;
constexpr int thresholdStep = 50;
// A slider position (fractional) written back as whole milliseconds, the
// fraction dropped.
int thresholdFromSlider(double value);
// "500 ms"; any stored value is shown as it is.
QString thresholdText(int milliseconds);

// The key badge of a chord row: "Ctrl+C, " and the second key.
QString chordBadge(const ChordShortcut& shortcut);
// The text under the chords switch.
// `chordsWork`: false on Wayland, where no program sees Ctrl+C.
QString chordsCaption(bool chordsWork = true);

// The terminal windows field: window classes separated by commas. Parsing
// trims each name and drops empty ones and repeats (case aside); an empty
// field means no window counts as a terminal.
QStringList windowClassesFromText(const QString& text);
QString windowClassesText(const QStringList& classes);
// The text under that field.
QString terminalWindowsCaption();

// Key capture: the characters of a key press (modifiers ignored) become the
// second key in upper case; none when there are no characters.
std::optional<QString> capturedKey(const QString& characters);

// Stores a captured key on the first binding with the action; returns the
// list unchanged when no binding has it.
QList<ChordShortcut> withSecondKey(QList<ChordShortcut> shortcuts, ChordAction action, const QString& key);
// Switches the binding at a row on or off.
QList<ChordShortcut> withEnabled(QList<ChordShortcut> shortcuts, int row, bool enabled);

// The microphone list's entries for (device id, description) pairs: the
// description, and for descriptions shared by several devices (two sources
// remapped from one monitor, say) the device id after it in parentheses.
QStringList microphoneLabels(const QList<QPair<QString, QString>>& devices);

}  // namespace SettingsLogic
