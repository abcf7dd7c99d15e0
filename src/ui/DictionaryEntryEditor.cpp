/*
 * Dialog for adding or editing one dictionary entry: from text, to text and language. The
 * constructor builds the fields, fills them from the existing entry, picks its language and calls
 * refresh. refresh runs on every text change and recomputes the error labels, the Save state and
 * the insert preview. attemptSave builds the entry through DictionaryLogic::build and hands it to
 * onSave, or turns on the validation errors. The dialog never closes itself: Save only calls
 * onSave, and Cancel calls onCancel when it is set.
 */
#include "ui/DictionaryEntryEditor.h"

#include "ui/DictionaryLogic.h"
#include "ui/FormatEditorLogic.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DictionaryEntryEditor::DictionaryEntryEditor(std::optional<DictionaryEntry> existing, QWidget* parent)
    : QDialog(parent), m_existing(std::move(existing))
{
    // The presence of an existing entry alone decides between the edit and add titles.
    const QString title = m_existing ? QStringLiteral("Edit Dictionary Entry") : QStringLiteral("Add Dictionary Entry");
    setWindowTitle(title);
    setFixedSize(400, 440);
    const QPalette pal = palette();
    const QColor red = Style::named(Style::Named::red, Style::isDark(pal));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 16, 20, 12);
    titleRow->addWidget(makeLabel(title, Style::font(16, QFont::DemiBold), Style::primaryText(pal), this));
    titleRow->addStretch(1);
    root->addLayout(titleRow);
    root->addWidget(new Divider(QColor(), this));

    auto* fields = new QVBoxLayout;
    fields->setContentsMargins(20, 20, 20, 20);
    fields->setSpacing(16);
    // Adds a caption, the field and an optional error label as one vertical group at the end of
    // fields.
    auto group = [&](const QString& caption, QWidget* field, QLabel* error) {
        auto* g = new QVBoxLayout;
        g->setSpacing(4);
        g->addWidget(makeLabel(caption, Style::font(12, QFont::Medium), Style::secondaryText(pal), this));
        g->addWidget(field);
        if (error)
            g->addWidget(error);
        fields->addLayout(g);
    };
    m_from = new QLineEdit(this);
    m_from->setPlaceholderText(QStringLiteral("e.g., wendry"));
    m_fromError = makeLabel(QStringLiteral("From text is required"), Style::font(10), red, this);
    group(QStringLiteral("From (Whisper output)"), m_from, m_fromError);
    m_to = new QLineEdit(this);
    m_to->setPlaceholderText(QStringLiteral("e.g., Wendra"));
    m_toError = makeLabel(QStringLiteral("To text is required"), Style::font(10), red, this);
    group(QStringLiteral("To (Correction)"), m_to, m_toError);
    // The to text is a template: show what it really inserts, and how to
    // write the two characters it treats specially.
    m_preview = makeLabel(QString(), Style::font(11), Style::secondaryText(pal), this);
    m_preview->setWordWrap(true);
    m_preview->setTextFormat(Qt::PlainText);
    // The last item is the group just added for the to text, so the preview goes under its error
    // label. This must run before the language group is added.
    fields->itemAt(fields->count() - 1)->layout()->addWidget(m_preview);
    auto* hint = makeLabel(QStringLiteral("A \"$\" before a digit and a backslash are special: $0 puts in the words "
                                          "as heard. For a literal \"$\" write \\$, for a backslash write \\\\."),
                           Style::font(10), Style::tertiaryText(pal), this);
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    m_templateHint = hint;
    // The same last group again, so the hint sits under the preview.
    fields->itemAt(fields->count() - 1)->layout()->addWidget(hint);
    m_language = new QComboBox(this);
    for (const auto& [code, name] : DictionaryLogic::languageChoices())
        m_language->addItem(name, code);
    m_language->setAccessibleName(QStringLiteral("Language"));
    group(QStringLiteral("Language"), m_language, nullptr);
    root->addLayout(fields);
    root->addStretch(1);
    root->addWidget(new Divider(QColor(), this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 12, 20, 12);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Save is the default button and Cancel is not auto-default, so Enter triggers Save.
    cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    root->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &DictionaryEntryEditor::reject);
    connect(m_save, &QPushButton::clicked, this, &DictionaryEntryEditor::attemptSave);
    // refresh runs on every keystroke and on each setText, including those in the constructor and
    // in setFromText and setToText.
    connect(m_from, &QLineEdit::textChanged, this, &DictionaryEntryEditor::refresh);
    connect(m_to, &QLineEdit::textChanged, this, &DictionaryEntryEditor::refresh);

    if (m_existing) {
        m_from->setText(m_existing->fromText);
        m_to->setText(m_existing->toText);
    }
    // A new entry, or one without a language, gets "all".
    setLanguage(DictionaryLogic::editorLanguage(m_existing));
    refresh();
}

void DictionaryEntryEditor::setFromText(const QString& text)
{
    m_from->setText(text);
}

void DictionaryEntryEditor::setToText(const QString& text)
{
    m_to->setText(text);
}

void DictionaryEntryEditor::setLanguage(const QString& code)
{
    int i = m_language->findData(code);
    // A code missing from the choices is added as an item whose name is the code itself, so saving
    // keeps it rather than falling back to another language.
    if (i < 0) {
        m_language->addItem(code, code);  // a language the list does not name
        i = m_language->count() - 1;
    }
    m_language->setCurrentIndex(i);
}

QString DictionaryEntryEditor::language() const
{
    return m_language->currentData().toString();
}

void DictionaryEntryEditor::refresh()
{
    // An error label shows only after a failed save and only while its trimmed text is empty;
    // typing a character hides it again.
    m_fromError->setHidden(!(m_showValidationError && FormatEditorLogic::trimSpacesAndTabs(m_from->text()).isEmpty()));
    m_toError->setHidden(!(m_showValidationError && FormatEditorLogic::trimSpacesAndTabs(m_to->text()).isEmpty()));
    m_save->setEnabled(DictionaryLogic::canSave(m_from->text(), m_to->text()));
    const bool special = DictionaryLogic::insertsSomethingElse(m_from->text(), m_to->text());
    const QString inserted = DictionaryLogic::insertedText(m_from->text(), m_to->text());
    // The preview is hidden while the to text is blank.
    m_preview->setHidden(FormatEditorLogic::trimSpacesAndTabs(m_to->text()).isEmpty());
    // An empty expansion shows "Inserts nothing"; for example, to text "$1" inserts nothing, since
    // a match of the from text has no group 1.
    m_preview->setText(inserted.isEmpty() ? QStringLiteral("Inserts nothing") : QStringLiteral("Inserts: ") + inserted);
    QPalette previewPalette = m_preview->palette();
    // Orange marks a to text whose expansion differs from what it reads, such as "\\$5", which
    // inserts "$5".
    previewPalette.setColor(QPalette::WindowText,
                            special ? Style::named(Style::Named::orange, Style::isDark(palette())) : Style::secondaryText(palette()));
    m_preview->setPalette(previewPalette);
}

void DictionaryEntryEditor::attemptSave()
{
    // The current UTC time becomes updatedAt and, for a new entry only, createdAt.
    const auto entry = DictionaryLogic::build(m_existing, m_from->text(), m_to->text(), language(),
                                              QDateTime::currentDateTimeUtc());
    if (!entry) {
        m_showValidationError = true;
        refresh();
        return;
    }
    // The dialog stays open after a save; with no onSave set, Save does nothing visible.
    if (onSave)
        onSave(*entry);
}

// Reached from the Cancel button and from Escape. With onCancel set the dialog stays open, and the
// owner closes it.
void DictionaryEntryEditor::reject()
{
    if (onCancel)
        onCancel();
    else
        QDialog::reject();
}
