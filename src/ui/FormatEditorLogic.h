#pragma once

#include "output/FormatTemplate.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// Rules of the format editor and the formats list, without widgets.
namespace FormatEditorLogic {

struct Starter {
    QString name;
    QString prompt;
};
// The "Start from template" menu, in order.
const QList<Starter>& starterPrompts();

QString defaultPrompt();     // "Format the following spoken text:\n\n{{transcript}}"
QString sampleTranscript();  // the preview's fixed input

// Removes spaces and tabs (not line breaks) from both ends.
QString trimSpacesAndTabs(const QString& text);

// The preview: every placeholder replaced by the sample; nothing appended.
QString resolvedPrompt(const QString& prompt);
// The note about appending shows when the prompt has no placeholder.
bool showsAppendNote(const QString& prompt);

QString title(const std::optional<FormatTemplate>& existing);  // "New ..." / "Edit Format Template"

// Save is enabled when both trimmed texts are non-empty.
bool canSave(const QString& name, const QString& prompt);
// The template a save produces: trimmed texts, the existing id and creation
// time (or a new id and now), updated now, not built in. None when a trimmed
// text is empty.
std::optional<FormatTemplate> build(const std::optional<FormatTemplate>& existing, const QString& name,
                                    const QString& prompt, const QDateTime& now);

// The caption under a template's name in the formats list: the first 60
// characters of the prompt followed by "..."; empty for an empty prompt.
QString rowCaption(const FormatTemplate& format);

}  // namespace FormatEditorLogic
