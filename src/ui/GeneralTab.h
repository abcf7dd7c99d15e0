#pragma once

#include "ui/SettingsServices.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class Switch;

// General: languages, the long-press threshold, start at login, and the
// addresses and microphone the other settings depend on.
class GeneralTab : public QWidget {
    Q_OBJECT
public:
    explicit GeneralTab(SettingsServices services, QWidget* parent = nullptr);

    QComboBox* inputLanguage() const { return m_input; }
    QComboBox* outputLanguage() const { return m_output; }
    QSlider* thresholdSlider() const { return m_slider; }
    QLabel* thresholdValue() const { return m_thresholdValue; }
    Switch* startAtLogin() const { return m_startAtLogin; }
    Switch* pasteOnlyWhereStarted() const { return m_pasteOnlyWhereStarted; }
    QComboBox* microphone() const { return m_microphone; }
    QLineEdit* formattingServiceUrl() const { return m_formattingUrl; }
    // Why the address typed was not saved; hidden when it was.
    QLabel* formattingServiceUrlProblem() const { return m_formattingUrlProblem; }
    QLineEdit* modelDownloadUrl() const { return m_modelUrl; }
    QLineEdit* signInProviderUrl() const { return m_providerUrl; }
    QLineEdit* signInClientId() const { return m_clientId; }

    // Reads the login entry again (done whenever the tab appears).
    void refreshStartAtLogin();

protected:
    void showEvent(QShowEvent*) override;

private:
    void syncFromPreferences();
    void fillMicrophones();

    SettingsServices m_services;
    QComboBox* m_input;
    QComboBox* m_output;
    QSlider* m_slider;
    QLabel* m_thresholdValue;
    Switch* m_startAtLogin;
    Switch* m_pasteOnlyWhereStarted;
    QComboBox* m_microphone;
    QLineEdit* m_formattingUrl;
    QLabel* m_formattingUrlProblem;
    QLabel* m_providerUrlProblem;
    QLineEdit* m_modelUrl;
    QLineEdit* m_providerUrl;
    QLineEdit* m_clientId;
};
