#pragma once

#include "core/AppState.h"
#include "ui/MenuBarView.h"

#include <QObject>
#include <QString>

class QSystemTrayIcon;
class TrayPopover;

// The tray icon and its popover. The icon follows the pipeline state
// (waveform, mic.fill, text.magnifyingglass, text.quote, keyboard); a click
// toggles the popover. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(MenuBarServices services, QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the icon in the tray (when the desktop has one).
    void show();
    bool isTrayAvailable() const;

    // Sets the icon for a state.
    void updateMenuBarIcon(AppState state);
    QString currentSymbol() const { return m_symbol; }

    // A notice beside the tray icon (where the desktop shows tray messages).
    void showMessage(const QString& text);

    void togglePopover();
    void closePopover();
    TrayPopover* popover() const { return m_popover; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

private:
    QSystemTrayIcon* m_tray;
    TrayPopover* m_popover;
    QString m_symbol;
};
