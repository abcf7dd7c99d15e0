/*
 * Builds and opens the settings window. SettingsServices::shared gathers the application-wide
 * singletons and desktop hooks into one value, and each tab is constructed with its own copy of
 * it. SettingsView lays out the six tabs in a fixed-size tab widget and maps between Tab values,
 * tab titles and messages that name a tab. SettingsWindowController holds the top-level window
 * through guarded pointers: it reuses the window while it is visible and otherwise builds a new
 * one from its services function.
 */
#include "ui/SettingsWindow.h"

#include "output/SyncService.h"
#include "settings/AuthService.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/WhisperKitService.h"
#include "ui/AccountTab.h"
#include "ui/AutostartEntry.h"
#include "ui/DictionaryTab.h"
#include "ui/FormatsTab.h"
#include "ui/GeneralTab.h"
#include "ui/Icons.h"
#include "ui/ModelsTab.h"
#include "ui/Widgets.h"
#include "ui/ShortcutsTab.h"
#include "ui/SignIn.h"
#include "ui/Style.h"

#include <QAudioDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// chordsWork and keyText keep their defaults in this function.
SettingsServices SettingsServices::shared()
{
    SettingsServices s;
    s.preferences = &UserPreferences::shared();
    s.speech = &WhisperKitService::shared();
    s.auth = &AuthService::shared();
    s.formats = &SyncService::shared();
    s.dictionary = &DictionaryService::shared();
    // The device list is queried each time the lambda runs, not captured once, so each call sees
    // the current capture devices.
    s.audioInputs = [] {
        QList<QPair<QString, QString>> list;
        for (const QAudioDevice& device : QMediaDevices::audioInputs())
            list << qMakePair(QString::fromUtf8(device.id()), device.description());
        return list;
    };
    s.startAtLogin = [] { return AutostartEntry::isEnabled(); };
    s.setStartAtLogin = [](bool on) { return AutostartEntry::setEnabled(on); };
    s.signIn = [](QWidget* parent) { SignIn::startFromSettings(parent); };
    return s;
}

SettingsView::SettingsView(SettingsServices services, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(false);
    // Six tabs side by side, never scrolled, shortened or cut off.
    m_tabs->setUsesScrollButtons(false);
    // The font is set on the bar before polishing, so the size hint below measures the titles in
    // that font.
    m_tabs->tabBar()->setFont(Style::font(12));
    m_tabs->tabBar()->setExpanding(true);
    m_tabs->tabBar()->setElideMode(Qt::ElideNone);
    m_tabs->setIconSize(QSize(13, 13));
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 4px; }"));
    const QColor iconColor = Style::primaryText(palette(), 0.8);
    // The addTab order below must match the Tab enum, because selectTab and selectedTab convert
    // between Tab and index by a plain cast.
    m_general = new GeneralTab(services, m_tabs);
    m_models = new ModelsTab(services, m_tabs);
    m_formats = new FormatsTab(services, m_tabs);
    m_dictionary = new DictionaryTab(services, m_tabs);
    m_shortcuts = new ShortcutsTab(services, m_tabs);
    m_account = new AccountTab(services, m_tabs);
    m_tabs->addTab(m_general, Icons::tintedIcon(QStringLiteral("gear"), iconColor, 14), QStringLiteral("General"));
    m_tabs->addTab(m_models, Icons::tintedIcon(QStringLiteral("arrow.down.circle"), iconColor, 14), QStringLiteral("Models"));
    m_tabs->addTab(m_formats, Icons::tintedIcon(QStringLiteral("text.quote"), iconColor, 14), QStringLiteral("Formats"));
    m_tabs->addTab(m_dictionary, Icons::tintedIcon(QStringLiteral("book"), iconColor, 14), QStringLiteral("Dictionary"));
    m_tabs->addTab(m_shortcuts, Icons::tintedIcon(QStringLiteral("keyboard"), iconColor, 14), QStringLiteral("Shortcuts"));
    m_tabs->addTab(m_account, Icons::tintedIcon(QStringLiteral("person.circle"), iconColor, 14), QStringLiteral("Account"));
    // 520 x 420, wider when the desktop's font needs more room for the six
    // tab titles (the bar is laid out a few pixels in from the frame).
    m_tabs->ensurePolished();
    // Both widgets are polished first, so the bar's size hint reflects the style and font actually
    // in use.
    m_tabs->tabBar()->ensurePolished();
    // For example, a hint of 560 gives a 576-pixel-wide frame, while a hint of 480 keeps the 520
    // minimum; the height is always 420.
    m_tabs->setFixedSize(qMax(520, m_tabs->tabBar()->sizeHint().width() + 16), 420);
    layout->addWidget(m_tabs, 0, Qt::AlignCenter);
    wheelScrollsPastControls(m_tabs);
    selectTab(Tab::general);
}

void SettingsView::selectTab(Tab tab)
{
    m_tabs->setCurrentIndex(int(tab));
}

SettingsView::Tab SettingsView::selectedTab() const
{
    return Tab(m_tabs->currentIndex());
}

namespace {
const QList<QPair<QString, SettingsView::Tab>>& tabTitles()
{
    using Tab = SettingsView::Tab;
    // The titles match the addTab strings and order. The list is static, so it is built once on
    // first use.
    static const QList<QPair<QString, Tab>> titles{
        {QStringLiteral("General"), Tab::general},     {QStringLiteral("Models"), Tab::models},
        {QStringLiteral("Formats"), Tab::formats},     {QStringLiteral("Dictionary"), Tab::dictionary},
        {QStringLiteral("Shortcuts"), Tab::shortcuts}, {QStringLiteral("Account"), Tab::account}};
    return titles;
}
}  // namespace

std::optional<SettingsView::Tab> SettingsView::tabTitled(const QString& title)
{
    // The query is trimmed and compared without regard to case, so " models " finds Tab::models.
    for (const auto& [name, tab] : tabTitles())
        if (name.compare(title.trimmed(), Qt::CaseInsensitive) == 0)
            return tab;
    return std::nullopt;
}

QString SettingsView::tabTitle(Tab tab)
{
    for (const auto& [name, t] : tabTitles())
        if (t == tab)
            return name;
    return {};
}

std::optional<SettingsView::Tab> SettingsView::tabNamedIn(const QString& message)
{
    // The pattern accepts the arrow character, "->" or ">" after "Settings" and captures the next
    // word. For example, "Settings → Models → Text formatting." captures "Models". A captured word
    // that is no tab title still yields nothing, through tabTitled.
    static const QRegularExpression named(QStringLiteral("Settings\\s*(?:\u2192|->|>)\\s*(\\w+)"));
    const QRegularExpressionMatch m = named.match(message);
    return m.hasMatch() ? tabTitled(m.captured(1)) : std::nullopt;
}

SettingsWindowController::SettingsWindowController(QObject* parent) : QObject(parent)
{
    // This is the default factory; it can be replaced before openSettings to build windows with
    // other services.
    services = [] { return SettingsServices::shared(); };
}

SettingsWindowController::~SettingsWindowController()
{
    // The window is created without a parent, so the controller deletes it; the QPointer is null
    // if the window was already destroyed.
    delete m_window.data();
}

void SettingsWindowController::openSettings(std::optional<SettingsView::Tab> tab)
{
    // A visible window is kept: it switches tab only when one was asked for, and is brought to the
    // front.
    if (m_window && m_window->isVisible()) {
        if (tab && m_view)
            m_view->selectTab(*tab);
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // A window that was closed, and so only hidden, is discarded, so the new one starts at General
    // with freshly built services.
    delete m_window.data();
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(QStringLiteral("Wendra Settings"));
    window->setWindowIcon(Icons::appIcon());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // If the services function was cleared, this falls back to the shared services.
    m_view = new SettingsView(services ? services() : SettingsServices::shared(), window);
    layout->addWidget(m_view);
    if (tab)
        m_view->selectTab(*tab);
    // The window is at least 600 wide, or 80 more than the view's minimum width if that is larger;
    // the height is fixed at 450.
    window->resize(qMax(600, m_view->minimumSizeHint().width() + 80), 450);
    // The window is centred in the primary screen's available area; this step is skipped when
    // there is no primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
}
