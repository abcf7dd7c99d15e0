/*
 * Shows the account state as a two-page stack: page 0 holds the user's email, display name and
 * Sign Out, and page 1 holds a sign-in button. refresh picks the page and fills the labels from
 * AuthService, then sets the button text from the provider URL in UserPreferences. It runs at the
 * end of the constructor and again on each change signal of those services. Either service may be
 * absent, and every use checks for it first.
 */
#include "ui/AccountTab.h"

#include "settings/AuthService.h"
#include "settings/UserPreferences.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

AccountTab::AccountTab(SettingsServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    const QPalette pal = palette();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    m_pages = new QStackedWidget(this);
    root->addWidget(m_pages);

    auto* signedIn = new QWidget(m_pages);
    auto* in = new QVBoxLayout(signedIn);
    in->setSpacing(16);
    in->setAlignment(Qt::AlignCenter);
    in->addWidget(new SymbolLabel(QStringLiteral("person.circle.fill"), Style::secondaryText(pal), 48, signedIn), 0, Qt::AlignHCenter);
    m_email = makeLabel(QString(), Style::font(14, QFont::Medium), Style::primaryText(pal), signedIn);
    in->addWidget(m_email, 0, Qt::AlignHCenter);
    m_name = makeLabel(QString(), Style::font(13), Style::secondaryText(pal), signedIn);
    in->addWidget(m_name, 0, Qt::AlignHCenter);
    m_signOut = new QPushButton(QStringLiteral("Sign Out"), signedIn);
    QPalette red = m_signOut->palette();
    red.setColor(QPalette::ButtonText, Style::named(Style::Named::red, Style::isDark(pal)));
    m_signOut->setPalette(red);
    in->addWidget(m_signOut, 0, Qt::AlignHCenter);
    // The order of addWidget fixes the indices: the signed-in page is 0 and the signed-out page is
    // 1, which refresh and showsSignedIn depend on.
    m_pages->addWidget(signedIn);

    auto* signedOut = new QWidget(m_pages);
    auto* out = new QVBoxLayout(signedOut);
    out->setSpacing(16);
    out->setAlignment(Qt::AlignCenter);
    out->addWidget(new SymbolLabel(QStringLiteral("person.circle"), Style::secondaryText(pal), 48, signedOut), 0, Qt::AlignHCenter);
    // Its text is left to refresh, which derives it from the provider URL.
    m_signIn = new QPushButton(signedOut);
    m_signIn->setDefault(true);
    m_signIn->setMaximumWidth(320);
    m_signIn->setMinimumHeight(30);
    out->addWidget(m_signIn, 0, Qt::AlignHCenter);
    m_pages->addWidget(signedOut);

    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_services.auth)
            m_services.auth->signOut();
    });
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        if (m_services.signIn)
            m_services.signIn(window());
    });
    if (AuthService* auth = m_services.auth) {
        connect(auth, &AuthService::isSignedInChanged, this, &AccountTab::refresh);
        connect(auth, &AuthService::currentUserChanged, this, &AccountTab::refresh);
        connect(auth, &AuthService::displayNameChanged, this, &AccountTab::refresh);
    }
    if (UserPreferences* prefs = m_services.preferences)
        connect(prefs, &UserPreferences::signInProviderUrlChanged, this, &AccountTab::refresh);
    // Brings the page and labels in line with the current state before any signal arrives.
    refresh();
}

bool AccountTab::showsSignedIn() const
{
    return m_pages->currentIndex() == 0;
}

void AccountTab::refresh()
{
    AuthService* auth = m_services.auth;
    // With no AuthService the tab shows the signed-out page and empty, hidden labels.
    const bool in = auth && auth->isSignedIn();
    m_pages->setCurrentIndex(in ? 0 : 1);
    const auto user = auth ? auth->currentUser() : std::nullopt;
    const auto email = user ? user->email : std::nullopt;
    m_email->setText(email.value_or(QString()));
    // An absent value hides its label rather than showing it empty.
    m_email->setVisible(email.has_value());
    const auto name = auth ? auth->displayName() : std::nullopt;
    m_name->setText(name.value_or(QString()));
    m_name->setVisible(name.has_value());
    m_signIn->setText(signInLabel(m_services.preferences ? m_services.preferences->signInProviderUrl() : QString()));
}

// A URL with host H gives "Sign in with H"; empty text, or text in which QUrl finds no host, gives
// "Sign In...". The trim keeps surrounding whitespace from spoiling the parse.
QString AccountTab::signInLabel(const QString& providerUrl)
{
    // The provider the user set up, by the name of its host; Wendra has no
    // provider of its own to offer.
    const QString host = QUrl(providerUrl.trimmed()).host();
    if (host.isEmpty())
        return QStringLiteral("Sign In...");
    return QStringLiteral("Sign in with ") + host;
}
