/*
 * Builds the format template editor dialog and keeps its preview, append note, error labels and
 * Save button in step with the name and prompt fields. Every edit to either field runs refresh,
 * which recomputes all of them through FormatEditorLogic; editing the name also clears the
 * validation flag. Save goes through attemptSave, which either hands a built FormatTemplate to
 * onSave or sets the validation flag so that refresh shows the error messages. Neither Save nor
 * Cancel closes the dialog unless no onCancel is set; otherwise closing is left to the caller.
 */
#include "ui/FormatEditorDialog.h"

#include "ui/FormatEditorLogic.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

FormatEditorDialog::FormatEditorDialog(std::optional<FormatTemplate> existing, QWidget* parent)
    : QDialog(parent), m_existing(std::move(existing))
{
    // The title depends only on whether an existing template was passed in, that is, editing
    // versus creating.
    setWindowTitle(FormatEditorLogic::title(m_existing));
    setFixedSize(480, 520);
    const QPalette pal = palette();
    const QColor secondary = Style::secondaryText(pal);
    const QColor blue = Style::named(Style::Named::blue, Style::isDark(pal));
    const QColor red = Style::named(Style::Named::red, Style::isDark(pal));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = makeLabel(FormatEditorLogic::title(m_existing), Style::font(16, QFont::DemiBold), Style::primaryText(pal), this);
    header->setContentsMargins(20, 16, 20, 12);
    root->addWidget(header);
    root->addWidget(new Divider(QColor(), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    // 1. Instruction banner.
    auto* banner = new RoundedBox(6, Style::withAlpha(blue, 0.06), QColor(), 1.0, body);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(8);
    bannerRow->addWidget(new SymbolLabel(QStringLiteral("info.circle"), blue, 13, banner), 0, Qt::AlignTop);
    auto* bannerText = makeLabel(
        QStringLiteral("Use <b>{{transcript}}</b> as a placeholder for the spoken text. The LLM will receive this "
                       "prompt with the placeholder replaced by the actual transcription."),
        Style::font(11), secondary, banner);
    bannerText->setTextFormat(Qt::RichText);
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    column->addWidget(banner);

    // 2. Name.
    auto* nameGroup = new QVBoxLayout;
    nameGroup->setSpacing(6);
    nameGroup->addWidget(makeLabel(QStringLiteral("Name"), Style::font(12, QFont::Medium), Style::primaryText(pal), body));
    m_name = new QLineEdit(body);
    m_name->setPlaceholderText(QStringLiteral("e.g., Meeting Notes"));
    nameGroup->addWidget(m_name);
    m_nameError = makeLabel(QStringLiteral("Name is required"), Style::font(10), red, body);
    nameGroup->addWidget(m_nameError);
    column->addLayout(nameGroup);

    // 3. System prompt.
    auto* promptGroup = new QVBoxLayout;
    promptGroup->setSpacing(6);
    auto* promptHeader = new QHBoxLayout;
    promptHeader->addWidget(makeLabel(QStringLiteral("System Prompt"), Style::font(12, QFont::Medium), Style::primaryText(pal), body));
    promptHeader->addStretch(1);
    // The starter menu exists only when creating; for an existing template m_starters stays null.
    if (!m_existing) {
        m_starters = new QToolButton(body);
        m_starters->setText(QStringLiteral("Start from template"));
        m_starters->setIcon(Icons::tintedIcon(QStringLiteral("doc.on.doc"), blue, 10));
        m_starters->setIconSize(QSize(10, 10));
        m_starters->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_starters->setAutoRaise(true);
        m_starters->setPopupMode(QToolButton::InstantPopup);
        m_starters->setFont(Style::font(11));
        auto* menu = new QMenu(m_starters);
        const auto& starters = FormatEditorLogic::starterPrompts();
        for (int i = 0; i < starters.size(); ++i)
            menu->addAction(starters[i].name, this, [this, i] { chooseStarter(i); });
        m_starters->setMenu(menu);
        promptHeader->addWidget(m_starters);
    }
    promptGroup->addLayout(promptHeader);
    auto* promptBox = new RoundedBox(6, Style::primaryText(pal, 0.04), Style::primaryText(pal, 0.10), 1.0, body);
    auto* promptBoxLayout = new QVBoxLayout(promptBox);
    promptBoxLayout->setContentsMargins(4, 4, 4, 4);
    m_prompt = new QPlainTextEdit(promptBox);
    m_prompt->setFont(Style::monoFont(12));
    m_prompt->setFrameShape(QFrame::NoFrame);
    // Turning off the viewport fill and making the Base colour transparent let the surrounding
    // rounded box's background show through the editor.
    m_prompt->viewport()->setAutoFillBackground(false);
    QPalette promptPalette = m_prompt->palette();
    promptPalette.setColor(QPalette::Base, Qt::transparent);
    m_prompt->setPalette(promptPalette);
    promptBoxLayout->addWidget(m_prompt);
    promptBox->setMinimumHeight(100);
    promptBox->setMaximumHeight(140);
    // setFixedHeight sets both the minimum and the maximum, so the prompt box is 140 pixels tall.
    promptBox->setFixedHeight(140);
    promptGroup->addWidget(promptBox);
    m_promptError = makeLabel(QStringLiteral("System prompt is required"), Style::font(10), red, body);
    promptGroup->addWidget(m_promptError);
    column->addLayout(promptGroup);

    // 4. Live preview.
    auto* previewGroup = new QVBoxLayout;
    previewGroup->setSpacing(6);
    auto* previewHeader = new QHBoxLayout;
    previewHeader->addWidget(makeLabel(QStringLiteral("Live Preview"), Style::font(12, QFont::Medium), Style::primaryText(pal), body));
    previewHeader->addStretch(1);
    previewHeader->addWidget(makeLabel(QStringLiteral("Sample input"), Style::font(10), secondary, body));
    previewGroup->addLayout(previewHeader);
    auto* previewBox = new RoundedBox(6, Style::primaryText(pal, 0.03), Style::primaryText(pal, 0.08), 1.0, body);
    auto* previewLayout = new QVBoxLayout(previewBox);
    previewLayout->setContentsMargins(10, 10, 10, 10);
    previewLayout->setSpacing(4);
    previewLayout->addWidget(makeLabel(QStringLiteral("Resolved prompt:"), Style::font(10, QFont::Medium), Style::primaryText(pal), previewBox));
    m_preview = makeLabel(QString(), Style::monoFont(11), Style::primaryText(pal, 0.8), previewBox);
    m_preview->setWordWrap(true);
    // Plain text, so prompt content that looks like markup is shown literally in the preview.
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    previewLayout->addWidget(m_preview);
    m_appendNote = new QWidget(previewBox);
    auto* noteRow = new QHBoxLayout(m_appendNote);
    noteRow->setContentsMargins(0, 4, 0, 0);
    noteRow->setSpacing(4);
    noteRow->addWidget(new SymbolLabel(QStringLiteral("info.circle"), secondary, 10, m_appendNote), 0, Qt::AlignTop);
    auto* noteText = makeLabel(QStringLiteral("The spoken text will be appended after your prompt automatically. "
                                              "Use {{transcript}} for explicit placement."),
                               Style::font(10), secondary, m_appendNote);
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    previewLayout->addWidget(m_appendNote);
    previewGroup->addWidget(previewBox);
    column->addLayout(previewGroup);
    column->addStretch(1);

    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    root->addWidget(new Divider(QColor(), this));

    // 5. Actions.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(20, 12, 20, 12);
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Not an auto-default, so focusing Cancel does not make it the button that Return activates;
    // Save stays the default.
    cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(m_save);
    root->addLayout(actions);

    connect(cancel, &QPushButton::clicked, this, &FormatEditorDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &FormatEditorDialog::attemptSave);
    // Typing in the name hides any validation messages shown after a failed save. Prompt edits
    // only refresh, so the flag stays set and the prompt message remains until the trimmed prompt
    // is non-empty.
    connect(m_name, &QLineEdit::textChanged, this, [this] {
        m_showValidationError = false;
        refresh();
    });
    connect(m_prompt, &QPlainTextEdit::textChanged, this, &FormatEditorDialog::refresh);

    // Filling the fields can fire textChanged and refresh, but setting an empty name on an already
    // empty field emits nothing. The flag is therefore reset and refresh is called explicitly, so
    // the preview, the note and the Save state are right either way.
    m_name->setText(m_existing ? m_existing->name : QString());
    // A new template starts from the default prompt, which already contains the placeholder, so
    // the append note starts hidden.
    m_prompt->setPlainText(m_existing ? m_existing->systemPrompt : FormatEditorLogic::defaultPrompt());
    m_showValidationError = false;
    refresh();
}

QString FormatEditorDialog::name() const
{
    return m_name->text();
}

QString FormatEditorDialog::systemPrompt() const
{
    return m_prompt->toPlainText();
}

void FormatEditorDialog::setName(const QString& name)
{
    m_name->setText(name);
}

void FormatEditorDialog::setSystemPrompt(const QString& prompt)
{
    m_prompt->setPlainText(prompt);
}

void FormatEditorDialog::chooseStarter(int index)
{
    const auto& starters = FormatEditorLogic::starterPrompts();
    // Out-of-range indices are ignored and leave both fields unchanged.
    if (index < 0 || index >= starters.size())
        return;
    setName(starters[index].name);
    setSystemPrompt(starters[index].prompt);
}

QString FormatEditorDialog::previewText() const
{
    return m_preview->text();
}

bool FormatEditorDialog::appendNoteVisible() const
{
    // isHidden reads the widget's own hidden flag, so the answer holds even before the dialog is
    // shown, unlike isVisible.
    return !m_appendNote->isHidden();
}

// Recomputes everything derived from the two fields. The error labels show only after a failed
// save, and only for a field whose text is empty once trimmed of spaces and tabs. For example, a
// name made only of spaces and tabs trims to empty: Save is disabled, and once the flag is set,
// "Name is required" appears.
void FormatEditorDialog::refresh()
{
    const QString prompt = systemPrompt();
    m_preview->setText(FormatEditorLogic::resolvedPrompt(prompt));
    m_appendNote->setHidden(!FormatEditorLogic::showsAppendNote(prompt));
    m_nameError->setHidden(!(m_showValidationError && FormatEditorLogic::trimSpacesAndTabs(name()).isEmpty()));
    m_promptError->setHidden(!(m_showValidationError && FormatEditorLogic::trimSpacesAndTabs(prompt).isEmpty()));
    m_save->setEnabled(FormatEditorLogic::canSave(name(), prompt));
}

// Builds the template with the current UTC time. When build returns none, the flag is set and
// refresh reveals the messages for the empty fields. On success the template goes to onSave, and
// the dialog stays open.
void FormatEditorDialog::attemptSave()
{
    const auto format = FormatEditorLogic::build(m_existing, name(), systemPrompt(), QDateTime::currentDateTimeUtc());
    if (!format) {
        m_showValidationError = true;
        refresh();
        return;
    }
    if (onSave)
        onSave(*format);
}

// Without an onCancel handler it falls back to QDialog::reject, which closes the dialog in the
// usual way.
void FormatEditorDialog::reject()
{
    // Escape and Cancel only report; the caller closes the dialog.
    if (onCancel)
        onCancel();
    else
        QDialog::reject();
}
