/*
 * Pure helpers behind the settings tabs turn preferences, slider positions, typed text and device
 * lists into captions, warnings and updated binding lists, without touching any widget.
 * formattingWarning asks textformatting::resolve which formatting route the preferences pick, then
 * asks that route's own checker for a problem; text comes back only when there is a problem. The
 * binding helpers take their list by value and return the changed copy, so the caller writes the
 * result back to the preferences itself.
 */
#include "ui/SettingsLogic.h"

#include "llm/LocalFormattingProvider.h"
#include "llm/TextFormatting.h"
#include "output/ChatCompletionsClient.h"
#include "output/LlamaFormattingService.h"
#include "settings/UserPreferences.h"

#include <QHash>
#include <cmath>

namespace SettingsLogic {

std::optional<QString> formattingWarning(const std::optional<FormatTemplate>& selected, const PreferencesRecord& settings)
{
    // A template with an empty system prompt needs no formatting, so there is no warning whatever
    // the settings say.
    if (!selected || selected->systemPrompt.isEmpty())
        return std::nullopt;
    // An empty choice is reported as FormattingError::notSetUp and later gets its own hint in
    // place of the checker's message.
    const std::optional<textformatting::Choice> choice = textformatting::resolve(settings);
    std::optional<FormattingError> problem;
    if (!choice) {
        problem = FormattingError::notSetUp();
    } else if (*choice == textformatting::Choice::local) {
        problem = LocalFormattingProvider::checkModelPath(textformatting::localModelPath(settings));
    } else if (*choice == textformatting::Choice::openai) {
        problem = ChatCompletionsClient::checkBaseAddress(settings.openAIBaseUrl);
    } else {
        // Any choice other than local and openai falls through to the formatting service's address
        // check.
        problem = LlamaFormattingService::checkBaseAddress(settings.formattingServiceUrl);
    }
    if (!problem)
        return std::nullopt;
    const QString consequence =
        QStringLiteral("\u201c%1\u201d needs text formatting; until it is set up, dictations are inserted as spoken, "
                       "not formatted.")
            .arg(selected->name);
    // With no choice, the text points to Settings → Models; SettingsView::tabNamedIn can pick
    // "Models" out of this wording.
    if (!choice)
        return consequence + QStringLiteral(" Download a language model or choose a service in Settings \u2192 Models "
                                            "\u2192 Text formatting.");
    // A service choice whose address is simply not configured points to the General tab; every
    // other problem appends the checker's own message.
    if (*choice == textformatting::Choice::service && problem->kind == FormattingError::Kind::notConfigured)
        return consequence + QStringLiteral(" Add the service's address under General.");
    return consequence + QLatin1Char(' ') + problem->message;
}

std::optional<QString> formattingWarning(const std::optional<FormatTemplate>& selected, const QString& serviceAddress)
{
    // This builds a default record with only the provider and service address set, then runs the
    // full check on it.
    PreferencesRecord settings;
    settings.formattingProvider = QStringLiteral("service");
    settings.formattingServiceUrl = serviceAddress;
    return formattingWarning(selected, settings);
}

int thresholdFromSlider(double value)
{
    // The value is truncated toward zero, so 537.9 becomes 537; nothing here rounds to the 50 ms
    // step.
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

QString chordsCaption(bool chordsWork)
{
    const QString caption = QStringLiteral("Press Ctrl+C then a second key within 500 ms to trigger an action on copied text.");
    if (chordsWork)
        return caption;
    return caption + QStringLiteral(" Not on Wayland yet: no program sees Ctrl+C there, so the chords work only in an "
                                    "X11 session.");
}

QStringList windowClassesFromText(const QString& text)
{
    QStringList classes;
    // For example, " kitty, , Kitty,xterm" gives ["kitty", "xterm"]. The blank part is dropped,
    // and "Kitty" counts as a repeat, so the first spelling is kept.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !classes.contains(name, Qt::CaseInsensitive))
            classes << name;
    }
    return classes;
}

QString windowClassesText(const QStringList& classes)
{
    // Joining with ", " means that parsing this text again gives back the same list.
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
    // The key is upper-cased, so pressing "k" and "K" stores the same key.
    const QString upper = characters.toUpper();
    if (upper.isEmpty())
        return std::nullopt;
    return upper;
}

QList<ChordShortcut> withSecondKey(QList<ChordShortcut> shortcuts, ChordAction action, const QString& key)
{
    // Only the first binding with the action changes; any later binding with the same action keeps
    // its key.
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
    // A row outside the list leaves the list as it was.
    if (row >= 0 && row < shortcuts.size())
        shortcuts[row].isEnabled = enabled;
    return shortcuts;
}

QStringList microphoneLabels(const QList<QPair<QString, QString>>& devices)
{
    // The first pass counts how many devices share each description, and the second pass adds the
    // id only to shared ones. For example, two "Monitor" sources with ids a and b become "Monitor
    // (a)" and "Monitor (b)", while a lone "USB Mic" stays bare.
    QHash<QString, int> uses;
    for (const auto& device : devices)
        ++uses[device.second];
    QStringList labels;
    for (const auto& [id, description] : devices)
        labels << (uses.value(description) > 1 ? QStringLiteral("%1 (%2)").arg(description, id) : description);
    return labels;
}

}  // namespace SettingsLogic
