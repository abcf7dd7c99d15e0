/*
 * Builds the dictionary settings tab and keeps it in step with the DictionaryService and
 * UserPreferences held in SettingsServices, either of which may be null. User actions write
 * straight to the service or the preferences: the master switch, the pack switches, the per-entry
 * switches, Delete, Add Entry and double-click. The tab redraws only through refresh, which runs
 * on construction, on search text changes, on the service's entriesChanged and on the preferences'
 * dictionaryEnabledChanged. refresh rebuilds every row from scratch and restores the selection by
 * entry id, and it blocks signals while setting switches so that redrawing never writes back.
 * Adding and editing go through one window-modal DictionaryEntryEditor at a time.
 */
#include "ui/DictionaryTab.h"

#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "ui/DictionaryEntryEditor.h"
#include "ui/DictionaryLogic.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The pack name on a purple rounded badge.
QWidget* packBadge(const QString& pack, QWidget* parent)
{
    auto* badge = new RoundedBox(4, Style::named(Style::Named::purple, false), QColor(), 1.0, parent);
    auto* l = new QHBoxLayout(badge);
    l->setContentsMargins(6, 2, 6, 2);
    l->addWidget(makeLabel(pack, Style::font(10, QFont::Medium), Qt::white, badge));
    // Fixed in both directions so the badge stays as small as its label instead of stretching
    // across the row.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

}  // namespace

DictionaryTab::DictionaryTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 4);
    header->addWidget(makeLabel(QStringLiteral("Custom Dictionary"), Style::font(13, QFont::Bold), Style::primaryText(pal), this));
    header->addStretch(1);
    header->addWidget(makeLabel(QStringLiteral("Enabled"), Style::font(12), Style::primaryText(pal), this));
    m_enabled = new Switch(Switch::Size::small, this);
    header->addWidget(m_enabled);
    root->addLayout(header);
    auto* caption = makeLabel(QStringLiteral("Correct common Whisper misrecognitions automatically."), Style::font(10),
                              Style::secondaryText(pal), this);
    caption->setContentsMargins(20, 0, 20, 12);
    root->addWidget(caption);

    auto* packsHolder = new QWidget(this);
    auto* packsOuter = new QVBoxLayout(packsHolder);
    packsOuter->setContentsMargins(20, 0, 20, 8);
    auto* packs = new QGroupBox(QStringLiteral("Domain Packs"), packsHolder);
    auto* packRow = new QHBoxLayout(packs);
    packRow->setContentsMargins(10, 4, 10, 4);
    packRow->setSpacing(16);
    // m_packs gets one switch per pack in packNames order, and refresh relies on that order to
    // pair m_packs[i] with packNames().at(i).
    for (const QString& pack : DictionaryService::packNames()) {
        auto* sw = new Switch(Switch::Size::small, packs);
        sw->setObjectName(QStringLiteral("pack-") + pack);
        m_packs << sw;
        auto* pair = new QHBoxLayout;
        pair->setSpacing(6);
        pair->addWidget(makeLabel(DictionaryLogic::packDisplayName(pack), Style::font(12), Style::primaryText(pal), packs));
        pair->addWidget(sw);
        packRow->addLayout(pair);
        // The pack name is captured by value, so each switch installs or strips only its own pack.
        connect(sw, &QAbstractButton::toggled, this, [this, pack](bool on) { setPackInstalled(pack, on); });
    }
    packRow->addStretch(1);
    packsOuter->addWidget(packs);
    root->addWidget(packsHolder);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(20, 0, 20, 8);
    tools->setSpacing(8);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search entries..."));
    m_search->setMaximumWidth(200);
    tools->addWidget(m_search);
    tools->addStretch(1);
    auto* add = new QPushButton(Icons::tintedIcon(QStringLiteral("plus"), Style::primaryText(pal), 12), QStringLiteral("Add Entry"), this);
    add->setFont(Style::font(11));
    tools->addWidget(add);
    m_delete = new QPushButton(Icons::tintedIcon(QStringLiteral("trash"), Style::named(Style::Named::red, Style::isDark(pal)), 12),
                               QStringLiteral("Delete"), this);
    m_delete->setFont(Style::font(11));
    tools->addWidget(m_delete);
    root->addLayout(tools);

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setUniformItemSizes(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    auto* listHolder = new QHBoxLayout;
    listHolder->setContentsMargins(12, 0, 12, 12);
    listHolder->addWidget(m_list);
    root->addLayout(listHolder, 1);

    UserPreferences* prefs = m_services.preferences;
    // The preferences pointer is captured once, and the toggle is dropped when there are no
    // preferences.
    connect(m_enabled, &QAbstractButton::toggled, this, [prefs](bool on) {
        if (prefs)
            prefs->setDictionaryEnabled(on);
    });
    connect(m_search, &QLineEdit::textChanged, this, &DictionaryTab::refresh);
    connect(add, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    connect(m_delete, &QPushButton::clicked, this, &DictionaryTab::deleteSelected);
    // Delete is usable only while at least one row is selected.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_delete->setEnabled(!selectedEntryIds().isEmpty()); });
    // Each row carries its entry id in Qt::UserRole. The id is looked up in m_shown, so the editor
    // receives the entry as it was last listed.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QUuid id = item->data(Qt::UserRole).toUuid();
        for (const DictionaryEntry& e : m_shown)
            if (e.id == id)
                openEditor(e);
    });
    if (m_services.dictionary)
        connect(m_services.dictionary, &DictionaryService::entriesChanged, this, &DictionaryTab::refresh);
    if (prefs)
        connect(prefs, &UserPreferences::dictionaryEnabledChanged, this, &DictionaryTab::refresh);
    // Fills the switches and the list for the first time.
    refresh();
}

void DictionaryTab::setSearchText(const QString& text)
{
    m_search->setText(text);
}

QSet<QUuid> DictionaryTab::selectedEntryIds() const
{
    QSet<QUuid> ids;
    for (QListWidgetItem* item : m_list->selectedItems())
        ids.insert(item->data(Qt::UserRole).toUuid());
    return ids;
}

// Sets the selection state of every row: rows whose id is in ids are selected and all others are
// deselected. Ids with no matching row are ignored.
void DictionaryTab::selectEntries(const QSet<QUuid>& ids)
{
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setSelected(ids.contains(m_list->item(i)->data(Qt::UserRole).toUuid()));
}

void DictionaryTab::refresh()
{
    const QPalette pal = palette();
    if (m_services.preferences) {
        // Blocked so that setting the switch from the preferences does not fire toggled and write
        // the same value back.
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(m_services.preferences->dictionaryEnabled());
    }
    const QStringList installed = m_services.dictionary ? m_services.dictionary->installedPacks() : QStringList{};
    for (int i = 0; i < m_packs.size(); ++i) {
        // Blocked for the same reason: a toggled signal here would call setPackInstalled and
        // install or strip the pack.
        const QSignalBlocker block(m_packs[i]);
        m_packs[i]->setChecked(installed.contains(DictionaryService::packNames().at(i)));
    }
    // Taken before the list is cleared, so the same entries are selected again once the rows are
    // rebuilt, matched by id. A selected entry that the new filter hides stays unselected.
    const QSet<QUuid> keep = selectedEntryIds();
    const QList<DictionaryEntry> entries = m_services.dictionary ? m_services.dictionary->entries() : QList<DictionaryEntry>{};
    // m_shown holds exactly the listed entries in row order, which the double-click handler and
    // shownEntries depend on.
    m_shown = DictionaryLogic::filteredEntries(entries, m_search->text());
    {
        // Suppresses itemSelectionChanged while rows are cleared and reselected; the Delete button
        // is updated once at the end instead.
        const QSignalBlocker block(m_list);
        m_list->clear();
        for (const DictionaryEntry& e : m_shown) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, e.id);
            auto* row = new QWidget;
            auto* l = new QHBoxLayout(row);
            l->setContentsMargins(8, 4, 8, 4);
            l->setSpacing(12);
            auto* pair = new QVBoxLayout;
            pair->setSpacing(2);
            pair->addWidget(makeLabel(e.fromText, Style::font(12, QFont::Medium), Style::primaryText(pal), row));
            pair->addWidget(makeLabel(e.toText, Style::font(12), Style::named(Style::Named::blue, Style::isDark(pal)), row));
            l->addLayout(pair);
            l->addStretch(1);
            auto* language = makeLabel(DictionaryLogic::languageColumn(e), Style::font(11), Style::secondaryText(pal), row);
            language->setFixedWidth(40);
            l->addWidget(language);
            if (e.domainPack)
                l->addWidget(packBadge(*e.domainPack, row), 0, Qt::AlignVCenter);
            auto* sw = new Switch(Switch::Size::mini, row);
            sw->setChecked(e.isEnabled);
            const QUuid id = e.id;
            // Connected after setChecked, so building the row does not fire it. Only the id is
            // captured, so setEntryEnabled reads the current entry from the service when the
            // switch is toggled.
            connect(sw, &QAbstractButton::toggled, this, [this, id](bool on) { setEntryEnabled(id, on); });
            l->addWidget(sw);
            // The row takes the list's width, not its own.
            item->setSizeHint(QSize(1, row->sizeHint().height()));
            m_list->setItemWidget(item, row);
            item->setSelected(keep.contains(e.id));
        }
    }
    m_delete->setEnabled(!selectedEntryIds().isEmpty());
}

// Removes each selected entry one id at a time, writing and saving after each removal, then clears
// the selection and redraws. The id set is taken once before the loop, and each pass re-reads the
// entries so it works on the latest list. Does nothing without a dictionary service.
void DictionaryTab::deleteSelected()
{
    DictionaryService* dictionary = m_services.dictionary;
    if (!dictionary)
        return;
    const QSet<QUuid> ids = selectedEntryIds();
    for (const QUuid& id : ids) {
        QList<DictionaryEntry> entries = dictionary->entries();
        entries.removeIf([&](const DictionaryEntry& e) { return e.id == id; });
        dictionary->setEntries(entries);
        dictionary->save();
    }
    m_list->clearSelection();
    refresh();
}

// Turning a pack on installs it through the service. Turning it off removes that pack's entries
// through DictionaryLogic::withoutPack and saves. refresh then sets every pack switch from
// installedPacks, so the switches show the service's actual state.
void DictionaryTab::setPackInstalled(const QString& pack, bool on)
{
    DictionaryService* dictionary = m_services.dictionary;
    if (!dictionary)
        return;
    if (on) {
        dictionary->installPack(pack);
    } else {
        dictionary->setEntries(DictionaryLogic::withoutPack(dictionary->entries(), pack));
        dictionary->save();
    }
    refresh();
}

// Finds the entry by id in a copy of the service's entries, sets isEnabled, stamps updatedAt with
// the current UTC time and hands the copy to updateEntry. It stops at the first match, and an
// unknown id changes nothing.
void DictionaryTab::setEntryEnabled(const QUuid& id, bool on)
{
    DictionaryService* dictionary = m_services.dictionary;
    if (!dictionary)
        return;
    for (DictionaryEntry e : dictionary->entries()) {
        if (e.id == id) {
            e.isEnabled = on;
            e.updatedAt = QDateTime::currentDateTimeUtc();
            dictionary->updateEntry(e);
            return;
        }
    }
}

void DictionaryTab::openEditor(const std::optional<DictionaryEntry>& entry)
{
    // Stored so onSave can tell an add (no entry) from an edit when the editor reports back.
    m_editingEntry = entry;
    // Any earlier editor is destroyed first, so only one is open at a time; deleting a null
    // QPointer does nothing.
    delete m_editor.data();
    auto* editor = new DictionaryEntryEditor(entry, window());
    editor->setWindowModality(Qt::WindowModal);
    // The editor deletes itself when closed, which turns m_editor and guard to null.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    QPointer<DictionaryEntryEditor> guard(editor);
    // guard keeps the callbacks from touching the editor after it has been destroyed. A new entry
    // is appended to the full entry list and saved, while an existing one goes through
    // updateEntry.
    editor->onSave = [this, guard](const DictionaryEntry& saved) {
        if (DictionaryService* dictionary = m_services.dictionary) {
            if (!m_editingEntry) {
                QList<DictionaryEntry> entries = dictionary->entries();
                entries << saved;
                dictionary->setEntries(entries);
                dictionary->save();
            } else {
                dictionary->updateEntry(saved);
            }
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
