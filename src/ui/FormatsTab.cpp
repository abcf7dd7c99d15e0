/*
 * Settings tab that lists the built-in format templates, then the custom ones from the sync
 * service, and marks the one whose id the preferences hold as selected. It also opens an editor
 * dialog for adding or changing custom templates. Every change signalled by the sync service or
 * the preferences runs refresh, which throws away all rows, builds the list again and recomputes
 * the formatting warning. Clicking a row writes its id to the preferences, which signal back and
 * rebuild the list. The editor's save callback sends the result to the sync service, whose change
 * signal rebuilds the list too.
 */
#include "ui/FormatsTab.h"

#include "output/SyncService.h"
#include "settings/UserPreferences.h"
#include "ui/FormatEditorDialog.h"
#include "ui/FormatEditorLogic.h"
#include "ui/Icons.h"
#include "ui/SettingsLogic.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

FormatsTab::FormatsTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("Format Templates"), Style::font(13, QFont::Bold), Style::primaryText(pal), this));
    header->addStretch(1);
    auto* add = new QPushButton(Icons::tintedIcon(QStringLiteral("plus"), Style::primaryText(pal), 12), QStringLiteral("Add"), this);
    add->setFont(Style::font(11));
    header->addWidget(add);
    column->addLayout(header);
    // Starts hidden; refresh, run at the end of the constructor, sets its text and visibility.
    m_warning = makeLabel(QString(), Style::font(11), Style::named(Style::Named::orange, Style::isDark(pal)), this);
    m_warning->setWordWrap(true);
    m_warning->hide();
    column->addWidget(m_warning);

    // The rows sit in a resizable scroll area that scrolls only vertically; m_list is the layout
    // that refresh clears and refills.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(true);
    body->setBackgroundRole(QPalette::Base);
    m_list = new QVBoxLayout(body);
    m_list->setContentsMargins(8, 8, 8, 8);
    m_list->setSpacing(2);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // No template means the editor opens in add mode, so saving calls addFormat.
    connect(add, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    if (m_services.formats)
        connect(m_services.formats, &SyncService::formatsChanged, this, &FormatsTab::refresh);
    if (m_services.preferences)
        connect(m_services.preferences, &UserPreferences::selectedFormatIdChanged, this, &FormatsTab::refresh);
    if (m_services.preferences)
        connect(m_services.preferences, &UserPreferences::formattingServiceUrlChanged, this, &FormatsTab::refresh);
        connect(m_services.preferences, &UserPreferences::textFormattingChanged, this, &FormatsTab::refresh);
    // Fills the list once now; later fills come from the signals connected above.
    refresh();
}

QWidget* FormatsTab::makeRow(const FormatTemplate& format, bool custom)
{
    const QPalette pal = palette();
    // The whole row is a button, and its click selects this template (connected at the end).
    auto* row = new RowButton(4, QColor(), this);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(8, 5, 8, 5);
    l->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(format.name, Style::font(13, QFont::Medium), Style::primaryText(pal), row));
    const QString caption = FormatEditorLogic::rowCaption(format);
    if (!caption.isEmpty()) {
        auto* label = new ElidingLabel(row);
        label->setFont(Style::font(11));
        label->setColor(Style::secondaryText(pal));
        // Newlines become spaces so a multi-line caption shows as one elided line.
        label->setText(QString(caption).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        texts->addWidget(label);
    }
    l->addLayout(texts, 1);
    // Without preferences nothing counts as selected, so no row gets the checkmark.
    const auto selected = m_services.preferences ? m_services.preferences->selectedFormatId() : std::nullopt;
    if (selected && *selected == format.id) {
        auto* check = new SymbolLabel(QStringLiteral("checkmark"), Style::named(Style::Named::blue, Style::isDark(pal)), 14, row);
        // The object name lets the mark be found among the row's children.
        check->setObjectName(QStringLiteral("selected"));
        l->addWidget(check);
    }
    if (custom) {
        auto* edit = new SymbolButton(QStringLiteral("pencil"), Style::secondaryText(pal), 11, row);
        edit->setToolTip(QStringLiteral("Edit"));
        auto* trash = new SymbolButton(QStringLiteral("trash"), Style::named(Style::Named::red, Style::isDark(pal)), 11, row);
        trash->setToolTip(QStringLiteral("Delete"));
        l->addWidget(edit);
        l->addWidget(trash);
        // The pencil and trash sit inside the clickable row and are set to take mouse events
        // themselves, so a click on them acts on them.
        edit->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        trash->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        connect(edit, &QAbstractButton::clicked, this, [this, format] { openEditor(format); });
        SyncService* formats = m_services.formats;
        const QUuid id = format.id;
        // Captures the service pointer and the id by value, not the template or the tab; a delete
        // leads to formatsChanged and so to a rebuild.
        connect(trash, &QAbstractButton::clicked, this, [formats, id] {
            if (formats)
                formats->deleteFormat(id);
        });
    }
    connect(row, &QAbstractButton::clicked, this, [this, format] { selectRow(format); });
    return row;
}

void FormatsTab::refresh()
{
    const QPalette pal = palette();
    // Uses deleteLater rather than delete because refresh can run inside a row's own clicked
    // signal (select, then selectedFormatIdChanged, then refresh), and deleting the sender there
    // would destroy it mid-emission. Hiding first removes the row from view at once, and deleting
    // the layout item frees the wrapper and the trailing stretch.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto section = [&](const QString& title) {
        auto* label = makeLabel(title, Style::font(11, QFont::DemiBold), Style::secondaryText(pal), this);
        label->setContentsMargins(8, 6, 0, 2);
        m_list->addWidget(label);
    };
    section(QStringLiteral("Built-in"));
    for (const FormatTemplate& t : FormatTemplate::builtinTemplates())
        m_list->addWidget(makeRow(t, false));
    // Without a sync service only the built-in section appears; the Custom heading is added only
    // when at least one custom template exists.
    const QList<FormatTemplate> custom = m_services.formats ? m_services.formats->formats() : QList<FormatTemplate>{};
    if (!custom.isEmpty()) {
        section(QStringLiteral("Custom"));
        for (const FormatTemplate& t : custom)
            m_list->addWidget(makeRow(t, true));
    }
    m_list->addStretch(1);

    std::optional<FormatTemplate> selected;
    // Searches the built-in templates, then the custom ones; later matches overwrite earlier ones,
    // so a custom template with a built-in id wins. An id that matches nothing leaves selected
    // empty.
    if (const auto id = m_services.preferences ? m_services.preferences->selectedFormatId() : std::nullopt)
        for (const FormatTemplate& t : FormatTemplate::builtinTemplates() + custom)
            if (t.id == *id)
                selected = t;
    // Without preferences a default-constructed record is passed.
    const std::optional<QString> warning = SettingsLogic::formattingWarning(
        selected, m_services.preferences ? m_services.preferences->record() : PreferencesRecord{});
    m_warning->setText(warning.value_or(QString()));
    // When there is no warning, the label is hidden and emptied.
    m_warning->setVisible(warning.has_value());
}

void FormatsTab::selectRow(const FormatTemplate& format)
{
    // The formats list stores the id itself, also for "Raw".
    if (m_services.preferences)
        m_services.preferences->setSelectedFormatId(format.id);
}

void FormatsTab::openEditor(const std::optional<FormatTemplate>& format)
{
    // Read at save time to choose between update and add.
    m_editingFormat = format;
    // Only one editor exists at a time: any earlier one is deleted first. The QPointer is null
    // once that dialog has closed, and deleting null does nothing.
    delete m_editor.data();
    // Parented to the top-level window, so the window-modal dialog blocks the whole settings
    // window.
    auto* editor = new FormatEditorDialog(format, window());
    editor->setWindowModality(Qt::WindowModal);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    // The dialog deletes itself on close, so the callbacks check this guard instead of holding the
    // raw pointer.
    QPointer<FormatEditorDialog> guard(editor);
    editor->onSave = [this, guard](const FormatTemplate& saved) {
        if (m_services.formats) {
            // Reads the tab's current m_editingFormat; since openEditor deletes any earlier dialog
            // first, that value belongs to this editor.
            if (m_editingFormat)
                m_services.formats->updateFormat(saved);
            else
                m_services.formats->addFormat(saved);
        }
        if (guard)
            guard->closeSheet();
    };
    editor->onCancel = [guard] {
        if (guard)
            guard->closeSheet();
    };
    editor->show();
}

bool FormatsTab::showingFormatEditor() const
{
    // Once the dialog has closed and deleted itself, the QPointer is null and this returns false.
    return m_editor && m_editor->isVisible();
}
