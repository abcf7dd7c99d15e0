#pragma once

#include "ui/SettingsServices.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AccountTab;
class DictionaryTab;
class FormatsTab;
class GeneralTab;
class ModelsTab;
class QTabWidget;
class ShortcutsTab;

// The settings window's content: six tabs in a 520 x 420 frame.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { general, models, formats, dictionary, shortcuts, account };

    explicit SettingsView(SettingsServices services, QWidget* parent = nullptr);

    void selectTab(Tab tab);
    Tab selectedTab() const;
    // The tab with this title ("Models"), in any letter case, and back.
    static std::optional<Tab> tabTitled(const QString& title);
    static QString tabTitle(Tab tab);
    // The tab a message sends the user to ("... in Settings \u2192 Models \u2192
    // Text formatting." names Models); none when it names no tab.
    static std::optional<Tab> tabNamedIn(const QString& message);
    QTabWidget* tabs() const { return m_tabs; }
    GeneralTab* generalTab() const { return m_general; }
    ModelsTab* modelsTab() const { return m_models; }
    FormatsTab* formatsTab() const { return m_formats; }
    DictionaryTab* dictionaryTab() const { return m_dictionary; }
    ShortcutsTab* shortcutsTab() const { return m_shortcuts; }
    AccountTab* accountTab() const { return m_account; }

private:
    QTabWidget* m_tabs;
    GeneralTab* m_general;
    ModelsTab* m_models;
    FormatsTab* m_formats;
    DictionaryTab* m_dictionary;
    ShortcutsTab* m_shortcuts;
    AccountTab* m_account;
};

// Opens the settings window ("Wendra Settings", 600 x 450): reuses the
// window while it is open, builds a fresh one (at General) after it closed.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    explicit SettingsWindowController(QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // The handler of "wendraOpenSettings" (after the popover was closed).
    // With a tab, that tab is shown, in a new window or the open one.
    void openSettings(std::optional<SettingsView::Tab> tab = std::nullopt);
    QWidget* window() const { return m_window; }
    SettingsView* view() const { return m_view; }

    // What a new window is built with; defaults to the application's services.
    std::function<SettingsServices()> services;

private:
    QPointer<QWidget> m_window;
    QPointer<SettingsView> m_view;
};
