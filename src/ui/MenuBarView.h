#pragma once

#include "core/AppState.h"

#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class GlobalKeyMonitor;
class QLabel;
class QMenu;
class QVBoxLayout;
class RowButton;
class SymbolLabel;
class SyncService;
class TranscriptionHistoryManager;
class UserPreferences;
class WhisperKitService;
struct FormatTemplate;

// The services the tray popover reads and writes.
struct MenuBarServices {
    GlobalKeyMonitor* keyMonitor = nullptr;  // none: the owner calls setState()
    UserPreferences* preferences = nullptr;
    TranscriptionHistoryManager* history = nullptr;
    SyncService* formats = nullptr;
    // While idle the status says "Ready" only when a speech model is loaded.
    WhisperKitService* speech = nullptr;

    // The application's services over its key monitor.
    static MenuBarServices app(GlobalKeyMonitor& keys);
};

// The content of the tray popover: the pipeline's status, the format picker,
// the recent transcriptions (a click copies one) and the settings and quit
// entries. It reads everything live from the services and forwards the
// user's choices to them.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 280;

    explicit MenuBarView(MenuBarServices services, QWidget* parent = nullptr);

    // Ctrl+, opens the settings and Ctrl+Q quits while the popover is open;
    // the entries show them as hints.
    static QKeySequence settingsShortcut();
    static QKeySequence quitShortcut();

    void setState(AppState state);
    AppState state() const { return m_state; }
    // The status line as shown ("Ready", "Recording", "No speech model: ...").
    QString statusText() const;

    // Actions that leave the view. Defaults: post "wendraOpenSettings";
    // quit the application; open the format editor and add what it saves.
    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;
    std::function<void()> onAddCustom;

    // The format menu as it would open now (tests, screenshots).
    QMenu* buildFormatMenu(QWidget* parent);
    void selectFormat(const FormatTemplate& format);
    QString formatLabelText() const;
    // Why the chosen format cannot be applied now (shown as the row's tooltip
    // beside a warning mark); empty when it can.
    QString formatWarningText() const;
    // The recent rows' buttons, newest first.
    QList<RowButton*> recentRows() const { return m_recentRows; }
    QWidget* clearButton() const;

signals:
    // The popover should close (before a window opens).
    void closeRequested();

private:
    void refreshStatus();
    void refreshFormat();
    void rebuildRecent();
    void refreshTimes();
    void showFormatMenu();
    void openFormatEditor();

    MenuBarServices m_services;
    AppState m_state = AppState::idle;

    SymbolLabel* m_stateIcon;
    QLabel* m_statusText;
    QWidget* m_dot;
    RowButton* m_formatButton;
    QLabel* m_formatName;
    QWidget* m_formatWarning;
    QWidget* m_clear;
    QVBoxLayout* m_recentList;
    QList<RowButton*> m_recentRows;
    QList<QLabel*> m_timeLabels;
    QTimer m_clock;
};
