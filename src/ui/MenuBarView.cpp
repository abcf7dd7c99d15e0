/*
 * Builds the tray popover's widgets once in the constructor, then keeps them current from service
 * signals. Key-monitor state drives the status row, preference and format-list changes drive the
 * format row, history changes rebuild the recent list, and speech-model changes update the idle
 * status text. Each service pointer in MenuBarServices may be null and each use checks it, so the
 * view works with any subset. Display rules come from MenuBarLogic and modelstatus; clicks go to
 * the services or to the replaceable onOpenSettings, onQuit and onAddCustom callbacks. A
 * one-second timer rewrites recent rows' relative times while the popover is visible.
 */
#include "ui/MenuBarView.h"

#include "core/NotificationCenter.h"
#include "input/GlobalKeyMonitor.h"
#include "output/FormatTemplate.h"
#include "output/SyncService.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/UserPreferences.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/FormatEditorDialog.h"
#include "ui/Icons.h"
#include "ui/MenuBarLogic.h"
#include "ui/ModelStatus.h"
#include "ui/SettingsLogic.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

MenuBarServices MenuBarServices::app(GlobalKeyMonitor& keys)
{
    // Wires the process-wide shared instances; only the key monitor comes from the caller.
    return {&keys, &UserPreferences::shared(), &TranscriptionHistoryManager::shared(),
            &SyncService::shared(), &WhisperKitService::shared()};
}

namespace {

// An 8 x 8 filled circle.
class Dot : public QWidget {
public:
    // The fixed size keeps the dot from stretching inside the status row's layout.
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& c)
    {
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        // The circle fills the whole 8 x 8 rect in m_color, which refreshStatus sets at the end of
        // the constructor.
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// Wraps a Divider in a holder with 8 px side margins, so the line sits inset from the popover's
// edges.
QWidget* paddedDivider(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(8, 0, 8, 0);
    l->addWidget(new Divider(QColor(), holder));
    return holder;
}

}  // namespace

MenuBarView::MenuBarView(MenuBarServices services, QWidget* parent) : QWidget(parent), m_services(services)
{
    // rebuildRecent derives the recent text width from contentWidth minus the hard-coded 16 px
    // section and 6 px row margins set below. Changing those margins means changing that
    // calculation too.
    setFixedWidth(contentWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    const QPalette pal = palette();
    const QColor secondary = Style::secondaryText(pal);
    const QColor tertiary = Style::tertiaryText(pal);

    // Public members, so an owner may replace or clear these after construction. The click
    // handlers call whichever is set at click time and skip an empty one.
    onOpenSettings = [] { NotificationCenter::shared().post(Notifications::openSettings); };
    onQuit = [] { QCoreApplication::quit(); };
    onAddCustom = [this] { openFormatEditor(); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Status.
    auto* status = new QWidget(this);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(16, 12, 16, 8);
    statusRow->setSpacing(10);
    // refreshStatus at the end of the constructor replaces this symbol and colour with the current
    // state's.
    m_stateIcon = new SymbolLabel(QStringLiteral("mic.badge.plus"), Qt::green, 18, status);
    m_stateIcon->setBox(24, 24);
    statusRow->addWidget(m_stateIcon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(makeLabel(QStringLiteral("Wendra"), Style::font(13, QFont::DemiBold), Style::primaryText(pal), status));
    m_statusText = makeLabel(QString(), Style::font(11), secondary, status);
    titles->addWidget(m_statusText);
    statusRow->addLayout(titles);
    statusRow->addStretch(1);
    auto* dot = new Dot(status);
    // Kept as a plain QWidget pointer; refreshStatus casts it back to Dot to set its colour, so
    // m_dot must always point to a Dot.
    m_dot = dot;
    statusRow->addWidget(dot);
    root->addWidget(status);
    root->addWidget(paddedDivider(this));

    // Format.
    auto* format = new QWidget(this);
    auto* formatColumn = new QVBoxLayout(format);
    formatColumn->setContentsMargins(16, 8, 16, 8);
    formatColumn->setSpacing(6);
    formatColumn->addWidget(makeLabel(QStringLiteral("Format"), Style::font(11, QFont::Medium), secondary, format));
    // The format button hosts its own layout (name, optional warning mark, chevron), so the whole
    // row is one click target for the format menu.
    m_formatButton = new RowButton(5, Style::primaryText(pal, 0.06), format);
    auto* formatRow = new QHBoxLayout(m_formatButton);
    formatRow->setContentsMargins(8, 5, 8, 5);
    m_formatName = makeLabel(QString(), Style::font(13), Style::primaryText(pal), m_formatButton);
    formatRow->addWidget(m_formatName);
    formatRow->addStretch(1);
    // Shown while the chosen template cannot be applied (no formatting service).
    m_formatWarning = new SymbolLabel(QStringLiteral("info.circle"), Style::named(Style::Named::orange, Style::isDark(pal)),
                                      12, m_formatButton);
    m_formatWarning->hide();
    formatRow->addWidget(m_formatWarning);
    formatRow->addWidget(new SymbolLabel(QStringLiteral("chevron.up.chevron.down"), secondary, 9, m_formatButton));
    formatColumn->addWidget(m_formatButton);
    root->addWidget(format);
    root->addWidget(paddedDivider(this));

    // Recent.
    auto* recent = new QWidget(this);
    auto* recentColumn = new QVBoxLayout(recent);
    recentColumn->setContentsMargins(16, 8, 16, 8);
    recentColumn->setSpacing(6);
    auto* recentHeader = new QHBoxLayout;
    recentHeader->addWidget(makeLabel(QStringLiteral("Recent"), Style::font(11, QFont::Medium), secondary, recent));
    recentHeader->addStretch(1);
    auto* clear = new RowButton(0, QColor(), recent);
    auto* clearRow = new QHBoxLayout(clear);
    clearRow->setContentsMargins(0, 0, 0, 0);
    clearRow->addWidget(makeLabel(QStringLiteral("Clear"), Style::font(10), secondary, clear));
    // Kept so rebuildRecent can hide Clear when there are no records.
    m_clear = clear;
    recentHeader->addWidget(clear);
    recentColumn->addLayout(recentHeader);
    // Emptied and refilled by rebuildRecent on every history change.
    m_recentList = new QVBoxLayout;
    m_recentList->setSpacing(6);
    m_recentList->setContentsMargins(0, 0, 0, 0);
    recentColumn->addLayout(m_recentList);
    root->addWidget(recent);
    root->addWidget(paddedDivider(this));

    // Settings and quit.
    auto* bottom = new QWidget(this);
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(16, 8, 16, 8);
    bottomColumn->setSpacing(4);
    auto addEntry = [&](const QString& symbol, const QString& title, const QString& hint) {
        auto* button = new RowButton(4, QColor(), bottom);
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(6, 4, 6, 4);
        row->addWidget(new SymbolLabel(symbol, Style::primaryText(pal, 0.85), 13, button));
        row->addWidget(makeLabel(title, Style::font(13), Style::primaryText(pal), button));
        row->addStretch(1);
        row->addWidget(makeLabel(hint, Style::font(10), tertiary, button));
        bottomColumn->addWidget(button);
        return button;
    };
    // The hint text comes from the same key sequences the QShortcuts below use, so label and
    // binding stay in step.
    RowButton* settings = addEntry(QStringLiteral("gear"), QStringLiteral("Settings..."),
                                   settingsShortcut().toString(QKeySequence::NativeText));
    RowButton* quit = addEntry(QStringLiteral("power"), QStringLiteral("Quit Wendra"),
                               quitShortcut().toString(QKeySequence::NativeText));
    // The keys the entries show work while the popover is open.
    auto* settingsKey = new QShortcut(settingsShortcut(), this);
    // WindowShortcut fires only while the popover's window is active, not across the application.
    settingsKey->setContext(Qt::WindowShortcut);
    // The key clicks the entry instead of calling the action directly, so the keyboard path runs
    // the same handler, including closeRequested for settings.
    connect(settingsKey, &QShortcut::activated, settings, &QAbstractButton::click);
    auto* quitKey = new QShortcut(quitShortcut(), this);
    quitKey->setContext(Qt::WindowShortcut);
    connect(quitKey, &QShortcut::activated, quit, &QAbstractButton::click);
    root->addWidget(bottom);
    root->addStretch(1);

    connect(m_formatButton, &QAbstractButton::clicked, this, &MenuBarView::showFormatMenu);
    connect(clear, &QAbstractButton::clicked, this, [this] {
        if (m_services.history)
            m_services.history->clear();
    });
    // closeRequested is emitted before the settings callback, so the popover can close before
    // another window opens.
    connect(settings, &QAbstractButton::clicked, this, [this] {
        emit closeRequested();
        if (onOpenSettings)
            onOpenSettings();
    });
    connect(quit, &QAbstractButton::clicked, this, [this] {
        if (onQuit)
            onQuit();
    });

    // The state is read once before connecting, so the first refreshStatus shows it. Without a key
    // monitor, m_state stays idle until the owner calls setState.
    if (m_services.keyMonitor) {
        m_state = m_services.keyMonitor->currentState();
        connect(m_services.keyMonitor, &GlobalKeyMonitor::currentStateChanged, this, &MenuBarView::setState);
    }
    if (m_services.preferences)
        connect(m_services.preferences, &UserPreferences::selectedFormatIdChanged, this, &MenuBarView::refreshFormat);
    // The format warning depends on the formatting service URL and the text-formatting setting, so
    // changes to either rerun refreshFormat as well.
    if (m_services.preferences) {
        connect(m_services.preferences, &UserPreferences::formattingServiceUrlChanged, this, &MenuBarView::refreshFormat);
        connect(m_services.preferences, &UserPreferences::textFormattingChanged, this, &MenuBarView::refreshFormat);
    }
    if (m_services.formats)
        connect(m_services.formats, &SyncService::formatsChanged, this, &MenuBarView::refreshFormat);
    if (m_services.history)
        connect(m_services.history, &TranscriptionHistoryManager::recordsChanged, this, &MenuBarView::rebuildRecent);
    // The idle status text depends on whether a model is loaded and on load progress, so both
    // signals rerun refreshStatus.
    if (m_services.speech) {
        connect(m_services.speech, &WhisperKitService::isModelLoadedChanged, this, &MenuBarView::refreshStatus);
        connect(m_services.speech, &WhisperKitService::loadStatusChanged, this, &MenuBarView::refreshStatus);
    }

    // Ticks every second; refreshTimes does nothing while the view is hidden.
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &MenuBarView::refreshTimes);
    m_clock.start();

    // All widgets exist by now, so the three initial fills can run in any order.
    refreshStatus();
    refreshFormat();
    rebuildRecent();
}

QKeySequence MenuBarView::settingsShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

QKeySequence MenuBarView::quitShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

void MenuBarView::setState(AppState state)
{
    m_state = state;
    refreshStatus();
}

void MenuBarView::refreshStatus()
{
    auto look = MenuBarLogic::presentation(m_state);
    QString text = AppStates::statusText(m_state);
    // Only the idle state consults the speech model. When idleStatus returns text, that text
    // replaces the status and the colour turns orange, while the idle symbol stays.
    if (m_state == AppState::idle && m_services.speech) {
        const WhisperKitService& speech = *m_services.speech;
        if (const auto problem = modelstatus::idleStatus(speech.isModelLoaded(), speech.loadingSize(),
                                                         speech.downloadedBytes(), speech.downloadTotalBytes())) {
            text = *problem;
            look.color = Style::Named::orange;
        }
    }
    // One colour, resolved for a dark or light palette, goes to both the icon and the dot.
    const QColor color = Style::named(look.color, Style::isDark(palette()));
    m_stateIcon->setSymbol(look.symbol, color);
    m_statusText->setText(text);
    static_cast<Dot*>(m_dot)->setColor(color);
}

QString MenuBarView::statusText() const
{
    return m_statusText->text();
}

QString MenuBarView::formatLabelText() const
{
    return m_formatName->text();
}

QWidget* MenuBarView::clearButton() const
{
    return m_clear;
}

void MenuBarView::refreshFormat()
{
    // A missing service reads as no selection and no custom formats, which shows "Raw".
    const auto selected = m_services.preferences ? m_services.preferences->selectedFormatId() : std::nullopt;
    const auto custom = m_services.formats ? m_services.formats->formats() : QList<FormatTemplate>{};
    m_formatName->setText(MenuBarLogic::selectedFormatName(selected, custom));
    std::optional<FormatTemplate> chosen;
    // Searches built-ins, then custom formats; the loop keeps the last match. With no selection,
    // chosen stays empty instead of holding the first built-in.
    if (selected)
        for (const FormatTemplate& t : FormatTemplate::builtinTemplates() + custom)
            if (t.id == *selected)
                chosen = t;
    // Without preferences, a default-constructed PreferencesRecord is passed.
    const std::optional<QString> warning = SettingsLogic::formattingWarning(
        chosen, m_services.preferences ? m_services.preferences->record() : PreferencesRecord{});
    // The mark's visibility and the tooltip are set together; formatWarningText reads the tooltip
    // back only while the mark is visible.
    m_formatWarning->setVisible(warning.has_value());
    m_formatButton->setToolTip(warning.value_or(QString()));
}

QString MenuBarView::formatWarningText() const
{
    // isVisibleTo(this) checks the mark relative to the view, so the answer does not depend on
    // whether the popover is on screen.
    return m_formatWarning->isVisibleTo(this) ? m_formatButton->toolTip() : QString();
}

void MenuBarView::selectFormat(const FormatTemplate& format)
{
    // selectionFor turns the first built-in into an empty selection; refreshFormat is connected to
    // selectedFormatIdChanged.
    if (m_services.preferences)
        m_services.preferences->setSelectedFormatId(MenuBarLogic::selectionFor(format));
}

QMenu* MenuBarView::buildFormatMenu(QWidget* parent)
{
    // The caller owns the returned menu; showFormatMenu makes it delete itself on close.
    auto* menu = new QMenu(parent);
    const QPalette pal = menu->palette();
    const auto selected = m_services.preferences ? m_services.preferences->selectedFormatId() : std::nullopt;
    const auto custom = m_services.formats ? m_services.formats->formats() : QList<FormatTemplate>{};
    // Built once and given only to the checked entry.
    const QIcon check = Icons::tintedIcon(QStringLiteral("checkmark"), Style::primaryText(pal), 14);
    for (const MenuBarLogic::MenuEntry& entry : MenuBarLogic::formatMenu(selected, custom)) {
        switch (entry.kind) {
        case MenuBarLogic::MenuEntry::Kind::divider: menu->addSeparator(); break;
        case MenuBarLogic::MenuEntry::Kind::format: {
            QAction* action = menu->addAction(entry.format.name);
            if (entry.checked)
                action->setIcon(check);
            // The template is copied into the lambda, so the action still holds it after the entry
            // list is gone.
            const FormatTemplate format = entry.format;
            connect(action, &QAction::triggered, this, [this, format] { selectFormat(format); });
            break;
        }
        case MenuBarLogic::MenuEntry::Kind::addCustom: {
            QAction* action = menu->addAction(Icons::tintedIcon(QStringLiteral("plus"), Style::primaryText(pal), 14),
                                              QStringLiteral("Add Custom..."));
            // Both this entry and Manage Formats close the popover first, then call the current
            // callback; Manage Formats reuses onOpenSettings.
            connect(action, &QAction::triggered, this, [this] {
                emit closeRequested();
                if (onAddCustom)
                    onAddCustom();
            });
            break;
        }
        case MenuBarLogic::MenuEntry::Kind::manageFormats: {
            QAction* action = menu->addAction(
                Icons::tintedIcon(QStringLiteral("slider.horizontal.3"), Style::primaryText(pal), 14),
                QStringLiteral("Manage Formats..."));
            connect(action, &QAction::triggered, this, [this] {
                emit closeRequested();
                if (onOpenSettings)
                    onOpenSettings();
            });
            break;
        }
        }
    }
    return menu;
}

void MenuBarView::showFormatMenu()
{
    QMenu* menu = buildFormatMenu(this);
    // A fresh menu is built on each click, so it always reflects the current selection and
    // formats; WA_DeleteOnClose frees it afterwards.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(m_formatButton->width());
    // Opens at the button's bottom-left corner, at least as wide as the button.
    menu->popup(m_formatButton->mapToGlobal(QPoint(0, m_formatButton->height())));
}

void MenuBarView::openFormatEditor()
{
    // The popover cannot hold a sheet: the editor opens as its own window.
    auto* editor = new FormatEditorDialog(std::nullopt);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // The callbacks may run after the dialog is deleted; the QPointer then reads null. The service
    // pointer is captured by value, so the callbacks never touch the view.
    QPointer<FormatEditorDialog> guard(editor);
    SyncService* formats = m_services.formats;
    // Saving adds the template through SyncService, whose formatsChanged signal is connected to
    // refreshFormat.
    editor->onSave = [guard, formats](const FormatTemplate& format) {
        if (formats)
            formats->addFormat(format);
        if (guard)
            guard->closeSheet();
    };
    editor->onCancel = [guard] {
        if (guard)
            guard->closeSheet();
    };
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void MenuBarView::rebuildRecent()
{
    const QPalette pal = palette();
    while (QLayoutItem* item = m_recentList->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once, so the old row vanishes before the deferred delete runs.
            w->hide();
            w->deleteLater();  // may be the sender of the click being handled
        }
        delete item;
    }
    // Cleared right after the teardown, so refreshTimes never touches labels scheduled for
    // deletion.
    m_recentRows.clear();
    m_timeLabels.clear();
    const QList<TranscriptionRecord> records = m_services.history ? m_services.history->records() : QList<TranscriptionRecord>{};
    // Clear shows only when there are records. The empty-state label sits in m_recentList, so the
    // next rebuild removes it like any row.
    m_clear->setVisible(!records.isEmpty());
    if (records.isEmpty()) {
        auto* empty = makeLabel(QStringLiteral("No transcriptions yet"), Style::font(11), Style::tertiaryText(pal), this);
        empty->setContentsMargins(0, 4, 0, 4);
        m_recentList->addWidget(empty);
        return;
    }
    // One "now" for all rows, so their times agree.
    const QDateTime now = QDateTime::currentDateTime();
    for (const TranscriptionRecord& record : records) {
        auto* row = new RowButton(4, Style::primaryText(pal, 0.04), this);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(6, 3, 6, 3);
        column->setSpacing(2);
        auto* text = new ElidingLabel(row);
        text->setFont(Style::font(11));
        text->setMaxLines(2);
        text->setText(record.text);
        text->setColor(Style::primaryText(pal));
        // The column is fixed: 280 less the section's and the row's padding.
        text->setFixedHeight(text->heightForWidth(contentWidth - 2 * 16 - 2 * 6));
        column->addWidget(text);
        auto* meta = new QHBoxLayout;
        meta->setSpacing(4);
        auto* time = makeLabel(MenuBarLogic::relativeTime(record.timestamp, now), Style::font(9), Style::tertiaryText(pal), row);
        // The timestamp is stored on the label, so refreshTimes can recompute the text without the
        // records.
        time->setProperty("timestamp", record.timestamp);
        m_timeLabels << time;
        meta->addWidget(time);
        const QString suffix = MenuBarLogic::formatSuffix(record.format);
        if (!suffix.isEmpty())
            meta->addWidget(makeLabel(suffix, Style::font(9), Style::tertiaryText(pal), row));
        meta->addStretch(1);
        column->addLayout(meta);
        const QString full = record.text;
        // Copies the full text, not the elided display; the clipboard is cleared before the new
        // text is set.
        connect(row, &QAbstractButton::clicked, this, [full] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(full);
        });
        m_recentList->addWidget(row);
        m_recentRows << row;
    }
}

void MenuBarView::refreshTimes()
{
    // While hidden nothing is rewritten, so on opening the times can be up to one tick stale.
    if (!isVisible())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (QLabel* label : m_timeLabels)
        label->setText(MenuBarLogic::relativeTime(label->property("timestamp").toDateTime(), now));
}
