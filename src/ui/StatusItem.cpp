/*
 * Wires the tray icon to the popover and to the pipeline state. The constructor sets the idle
 * icon, then the key monitor's current state when there is a monitor. Tray activations toggle the
 * popover at the icon's geometry.
 */
#include "ui/StatusItem.h"

#include "ui/Icons.h"
#include "ui/MenuBarLogic.h"
#include "input/GlobalKeyMonitor.h"
#include "ui/TrayPopover.h"

#include <QApplication>
#include <QSystemTrayIcon>

StatusItem::StatusItem(MenuBarServices services, QObject* parent)
    : QObject(parent), m_tray(new QSystemTrayIcon(this)), m_popover(new TrayPopover(services))
{
    m_tray->setToolTip(QStringLiteral("Wendra"));
    updateMenuBarIcon(AppState::idle);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Both a click and a context-menu request toggle the popover; no menu is attached to the
        // icon here.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            togglePopover();
    });
    if (services.keyMonitor) {
        updateMenuBarIcon(services.keyMonitor->currentState());
    }
}

StatusItem::~StatusItem()
{
    delete m_popover;
}

void StatusItem::show()
{
    m_tray->show();
}

bool StatusItem::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::updateMenuBarIcon(AppState state)
{
    const QString symbol = MenuBarLogic::trayIconSymbol(state);
    // The icon is rebuilt only when the state maps to a different symbol than the one shown.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    // Tray bars are mostly dark; the theme's own icon wins when it has one.
    m_tray->setIcon(Icons::themed(symbol, QColor(0xF2, 0xF2, 0xF2)));
}

void StatusItem::showMessage(const QString& text)
{
    // The notice is shown for 10000 ms, where the desktop honours a timeout.
    m_tray->showMessage(QStringLiteral("Wendra"), text, QSystemTrayIcon::Information, 10000);
}

void StatusItem::togglePopover()
{
    m_popover->toggle(m_tray->geometry());
}

void StatusItem::closePopover()
{
    m_popover->closePopover();
}
