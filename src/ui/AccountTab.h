#pragma once

#include "ui/SettingsServices.h"

#include <QWidget>

class QPushButton;
class QStackedWidget;
class QLabel;

// Account: who is signed in, with Sign Out; or the button that signs in with
// the provider set under General.
class AccountTab : public QWidget {
    Q_OBJECT
public:
    explicit AccountTab(SettingsServices services, QWidget* parent = nullptr);

    void refresh();
    bool showsSignedIn() const;
    // The sign-in button's text: "Sign in with <host of the provider>", or
    // "Sign In..." while no provider is set.
    static QString signInLabel(const QString& providerUrl);
    QPushButton* signInButton() const { return m_signIn; }
    QPushButton* signOutButton() const { return m_signOut; }
    QLabel* emailLabel() const { return m_email; }
    QLabel* nameLabel() const { return m_name; }

private:
    SettingsServices m_services;
    QStackedWidget* m_pages;
    QLabel* m_email;
    QLabel* m_name;
    QPushButton* m_signOut;
    QPushButton* m_signIn;
};
