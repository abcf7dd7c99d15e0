/*
 * Maps pipeline state and format selection to what the tray popover shows, without creating any
 * widgets. The first built-in template is the "Raw" format. An empty selection and that template's
 * id both mean it, selectionFor stores it as empty, and isSelected, selectedFormatName and
 * formatMenu all read it that way. relativeTime and formatSuffix build the second line of a
 * recent-transcription row.
 */
#include "ui/MenuBarLogic.h"

namespace MenuBarLogic {

StatePresentation presentation(AppState state)
{
    switch (state) {
    case AppState::idle: return {QStringLiteral("mic.badge.plus"), Style::Named::green};
    case AppState::pending: return {QStringLiteral("timer"), Style::Named::yellow};
    case AppState::recording: return {QStringLiteral("mic.fill"), Style::Named::red};
    case AppState::transcribing: return {QStringLiteral("waveform"), Style::Named::blue};
    case AppState::formatting: return {QStringLiteral("text.quote"), Style::Named::blue};
    case AppState::injecting: return {QStringLiteral("text.cursor"), Style::Named::orange};
    }
    // Reached only when the state holds a value outside the listed enumerators; it falls back to
    // the idle look.
    return {QStringLiteral("mic.badge.plus"), Style::Named::green};
}

QString trayIconSymbol(AppState state)
{
    switch (state) {
    case AppState::idle:
    // Idle and pending share one tray symbol here, while presentation gives pending its own timer
    // icon.
    case AppState::pending: return QStringLiteral("waveform");
    case AppState::recording: return QStringLiteral("mic.fill");
    case AppState::transcribing: return QStringLiteral("text.magnifyingglass");
    case AppState::formatting: return QStringLiteral("text.quote");
    case AppState::injecting: return QStringLiteral("keyboard");
    }
    return QStringLiteral("waveform");
}

bool isSelected(const FormatTemplate& format, const std::optional<QUuid>& selected)
{
    if (!selected)
        return format.id == FormatTemplate::builtinTemplates().first().id;
    return *selected == format.id;
}

QString selectedFormatName(const std::optional<QUuid>& selected, const QList<FormatTemplate>& customFormats)
{
    const QString raw = QStringLiteral("Raw");
    const QUuid rawId = FormatTemplate::builtinTemplates().first().id;
    // An explicitly stored Raw id reads the same as no selection.
    if (!selected || *selected == rawId)
        return raw;
    for (const FormatTemplate& t : FormatTemplate::builtinTemplates())
        if (t.id == *selected)
            return t.name;
    for (const FormatTemplate& t : customFormats)
        if (t.id == *selected)
            return t.name;
    // An id found in neither list also reads as "Raw".
    return raw;
}

std::optional<QUuid> selectionFor(const FormatTemplate& format)
{
    if (format.id == FormatTemplate::builtinTemplates().first().id)
        return std::nullopt;
    return format.id;
}

QList<MenuEntry> formatMenu(const std::optional<QUuid>& selected, const QList<FormatTemplate>& customFormats)
{
    QList<MenuEntry> menu;
    auto addFormat = [&](const FormatTemplate& t) {
        MenuEntry e;
        e.kind = MenuEntry::Kind::format;
        e.format = t;
        e.checked = isSelected(t, selected);
        menu << e;
    };
    for (const FormatTemplate& t : FormatTemplate::builtinTemplates())
        addFormat(t);
    // The divider between built-ins and custom formats appears only when custom formats exist.
    // Example with two built-ins and no customs: format, format, divider, addCustom,
    // manageFormats.
    if (!customFormats.isEmpty()) {
        // A default-constructed MenuEntry has Kind::divider, so this adds a separator.
        menu << MenuEntry{};
        for (const FormatTemplate& t : customFormats)
            addFormat(t);
    }
    menu << MenuEntry{};
    MenuEntry add;
    add.kind = MenuEntry::Kind::addCustom;
    menu << add;
    MenuEntry manage;
    manage.kind = MenuEntry::Kind::manageFormats;
    menu << manage;
    return menu;
}

QString relativeTime(const QDateTime& then, const QDateTime& now)
{
    // Negative gaps clamp to zero, so a future timestamp reads "0 sec". Example: 3725 s gives 62
    // min, which is not under 60, so 1 hr and 62 % 60 = 2, giving "1 hr, 2 min".
    const qint64 seconds = qMax<qint64>(0, then.secsTo(now));
    if (seconds < 60)
        return QStringLiteral("%1 sec").arg(seconds);
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min, %2 sec").arg(minutes).arg(seconds % 60);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 hr, %2 min").arg(hours).arg(minutes % 60);
    const qint64 days = hours / 24;
    return QStringLiteral("%1 %2, %3 hr").arg(days).arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days")).arg(hours % 24);
}

QString formatSuffix(const QString& formatName)
{
    // Exact, case-sensitive comparison: only the literal "None" suppresses the suffix.
    if (formatName == QLatin1String("None"))
        return {};
    return QStringLiteral("(%1)").arg(formatName);
}

}  // namespace MenuBarLogic
