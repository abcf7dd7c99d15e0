/*
 * Implements the format editor's widget-free rules: the fixed starter prompts, the default prompt
 * and sample transcript, trimming, the preview text, validation, template construction and the
 * list caption. The functions keep no state, except that starterPrompts builds its list once.
 * Trimming spaces and tabs is the one rule shared by canSave, build and the dialog's error labels,
 * so all three agree on what counts as empty.
 */
#include "ui/FormatEditorLogic.h"

namespace FormatEditorLogic {

const QList<Starter>& starterPrompts()
{
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid and the menu's indices stay stable.
    static const QList<Starter> list{
        {QStringLiteral("Meeting Notes"),
         QStringLiteral("Convert the following spoken text into structured meeting notes. Use markdown headers: "
                        "## Attendees, ## Key Points, ## Decisions, ## Action Items. Fix grammar and remove filler words.")},
        {QStringLiteral("Tweet / X Post"),
         QStringLiteral("Rewrite the following spoken text as a concise, engaging tweet under 280 characters. "
                        "Make it punchy. Add 1-2 relevant hashtags at the end.")},
        {QStringLiteral("Slack Message"),
         QStringLiteral("Clean up the following spoken text into a professional but friendly Slack message. Fix "
                        "grammar, remove filler words (um, uh, like), keep it concise. No greeting or sign-off needed.")},
        {QStringLiteral("Todo List"),
         QStringLiteral("Extract all tasks and to-do items from the following spoken text. Format as a numbered "
                        "checklist using - [ ] for each item. Be specific about each task.")},
        {QStringLiteral("Journal Entry"),
         QStringLiteral("Rewrite the following stream-of-consciousness dictation as a reflective journal entry. Keep "
                        "my voice and first person perspective but clean up the structure and grammar.")},
        {QStringLiteral("Bug Report"),
         QStringLiteral("Format the following spoken text as a software bug report with these sections:\n"
                        "## Summary\n## Steps to Reproduce\n(numbered list)\n## Expected Behavior\n## Actual Behavior")},
        {QStringLiteral("Customer Reply"),
         QStringLiteral("Draft a professional, empathetic customer support reply based on the following spoken "
                        "response. Include an appropriate greeting, address the issue clearly, and offer concrete next steps.")},
        {QStringLiteral("Git Commit"),
         QStringLiteral("Convert the following spoken description into a conventional commit message. First line: "
                        "type(scope): summary under 72 characters. Types: feat, fix, refactor, docs, style, test, "
                        "chore. Then a blank line and a body paragraph with details.")},
        {QStringLiteral("LinkedIn Post"),
         QStringLiteral("Rewrite the following spoken text as an engaging LinkedIn post. Start with a hook line, use "
                        "short paragraphs (1-2 sentences each), include a call-to-action at the end, and add 3-5 "
                        "relevant hashtags.")},
        {QStringLiteral("Technical Docs"),
         QStringLiteral("Rewrite the following spoken explanation as clear technical documentation. Use precise "
                        "language, add markdown section headers where appropriate, and format code references or "
                        "technical terms in backticks.")},
    };
    return list;
}

QString defaultPrompt()
{
    return QStringLiteral("Format the following spoken text:\n\n{{transcript}}");
}

QString sampleTranscript()
{
    return QStringLiteral("Hey I wanted to follow up on our meeting yesterday about the new feature launch. I think "
                          "we should push the deadline to next Friday and add two more engineers to the team.");
}

QString trimSpacesAndTabs(const QString& text)
{
    // Only a space or a tab counts as blank. Example: for a tab, a space, "Notes", a space and a
    // line break, start skips to index 2, while end stops at once because the last character is
    // the line break; the result is "Notes", a space and the line break.
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString resolvedPrompt(const QString& prompt)
{
    QString out = prompt;
    // QString::replace swaps every occurrence, matched case-sensitively; a prompt without the
    // placeholder comes back unchanged.
    out.replace(FormatTemplate::transcriptPlaceholder(), sampleTranscript());
    return out;
}

bool showsAppendNote(const QString& prompt)
{
    return !prompt.contains(FormatTemplate::transcriptPlaceholder());
}

QString title(const std::optional<FormatTemplate>& existing)
{
    return existing ? QStringLiteral("Edit Format Template") : QStringLiteral("New Format Template");
}

bool canSave(const QString& name, const QString& prompt)
{
    return !trimSpacesAndTabs(name).isEmpty() && !trimSpacesAndTabs(prompt).isEmpty();
}

std::optional<FormatTemplate> build(const std::optional<FormatTemplate>& existing, const QString& name,
                                    const QString& prompt, const QDateTime& now)
{
    const QString n = trimSpacesAndTabs(name);
    const QString p = trimSpacesAndTabs(prompt);
    // The same test that canSave uses, so a save the enabled button allows never returns none.
    if (n.isEmpty() || p.isEmpty())
        return std::nullopt;
    FormatTemplate t;
    t.id = existing ? existing->id : QUuid::createUuid();
    t.name = n;
    t.systemPrompt = p;
    t.isBuiltin = false;
    t.createdAt = existing ? existing->createdAt : now;
    t.updatedAt = now;
    return t;
}

QString rowCaption(const FormatTemplate& format)
{
    if (format.systemPrompt.isEmpty())
        return {};
    // "..." is added whatever the length. A 20-character prompt comes back whole plus "...", and a
    // 100-character prompt as its first 60 characters plus "...".
    return format.systemPrompt.left(60) + QStringLiteral("...");
}

}  // namespace FormatEditorLogic
