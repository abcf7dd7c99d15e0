#pragma once

#include "core/AppState.h"
#include "output/FormatTemplate.h"
#include "ui/Style.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// What the tray popover shows, worked out from the services' values. No
// widgets here, so the rules are tested on their own.
namespace MenuBarLogic {

// The status row's icon and colour for a pipeline state.
struct StatePresentation {
    QString symbol;
    Style::Named color;
};
StatePresentation presentation(AppState state);

// The tray icon's symbol for a pipeline state.
QString trayIconSymbol(AppState state);

// True when `selected` names this template; with nothing selected, true for
// the first built-in.
bool isSelected(const FormatTemplate& format, const std::optional<QUuid>& selected);

// The label of the format menu: "Raw" for no selection or the Raw id,
// otherwise the name of the first template with the id among the built-ins
// and then the custom formats, "Raw" when none has it.
QString selectedFormatName(const std::optional<QUuid>& selected, const QList<FormatTemplate>& customFormats);

// The selection stored when a template is chosen in the popover: none for the
// first built-in, its id otherwise.
std::optional<QUuid> selectionFor(const FormatTemplate& format);

// The format menu, in order.
struct MenuEntry {
    enum class Kind { format, divider, addCustom, manageFormats };
    Kind kind = Kind::divider;
    FormatTemplate format;  // for Kind::format
    bool checked = false;   // for Kind::format
};
QList<MenuEntry> formatMenu(const std::optional<QUuid>& selected, const QList<FormatTemplate>& customFormats);

// The second line of a recent transcription: the relative time, and the
// format name in parentheses unless it is "None".
QString relativeTime(const QDateTime& then, const QDateTime& now);
QString formatSuffix(const QString& formatName);

}  // namespace MenuBarLogic
