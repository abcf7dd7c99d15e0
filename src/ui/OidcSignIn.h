#pragma once

#include "settings/AuthService.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

class OidcNetworkAccess;
class QOAuth2AuthorizationCodeFlow;
class QOAuthHttpServerReplyHandler;
class QTimer;

// Signing in with an OpenID Connect provider: the authorization code flow
// with PKCE (S256), in the user's browser, answered on a loopback redirect
// (http://127.0.0.1:<port>/). The provider's discovery document gives the
// endpoints; the ID token from the token endpoint gives the user.
//
// The ID token arrives directly from the token endpoint over TLS, so it is
// checked for issuer, audience, expiry and nonce rather than by signature.
// For the same reason the provider and its endpoints must be https (plain
// http is accepted on the loopback interface only, for local providers), and
// so must every redirect of the flow's requests (discovery and the token
// request alike): one that leaves that rule is refused before anything is
// sent to it.
// No token is kept: only the user's identity is handed on.
class OidcSignIn : public QObject {
    Q_OBJECT
public:
    struct Config {
        QUrl provider;         // the issuer, e.g. https://accounts.example.com
        QString clientId;
        QString scope = QStringLiteral("openid email profile");
        int timeoutMs = 5 * 60 * 1000;  // the whole flow, browser included
    };

    struct Identity {
        AuthUser user;
        std::optional<QString> displayName;
    };

    explicit OidcSignIn(Config config, QObject* parent = nullptr);
    ~OidcSignIn() override;

    // Opens the authorization page; default: the desktop's browser.
    std::function<void(const QUrl&)> openBrowser;
    std::function<QDateTime()> now;

    // Discovery, then the browser. Ends with succeeded() or failed(), once.
    void start();
    bool isRunning() const { return m_running; }

    // ---- Rules, public for tests ------------------------------------------
    static bool isAcceptableEndpoint(const QUrl& url);
    // A random code verifier (43 characters of base64url) and its S256 challenge.
    static QByteArray makeCodeVerifier();
    static QByteArray codeChallenge(const QByteArray& verifier);
    // The claims of a compact JWT (header.payload.signature); none when it is
    // not one.
    static std::optional<QJsonObject> decodeClaims(const QString& jwt);
    // The user an ID token names, or why it is refused.
    static std::variant<Identity, QString> identityFromIdToken(const QString& idToken, const QString& issuer,
                                                               const QString& clientId, const QString& nonce,
                                                               const QDateTime& now);
    // Issuers compare without a trailing slash.
    static bool sameIssuer(const QString& a, const QString& b);

signals:
    void succeeded(const OidcSignIn::Identity& identity);
    void failed(const QString& message);

private:
    void discover();
    void authorize(const QJsonObject& discovery);
    void onGranted();
    void finish(std::optional<Identity> identity, const QString& error);

    Config m_config;
    OidcNetworkAccess* m_network;
    bool m_running = false;
    QString m_issuer;
    QByteArray m_verifier;
    QString m_nonce;
    QPointer<QOAuth2AuthorizationCodeFlow> m_flow;
    QPointer<QOAuthHttpServerReplyHandler> m_handler;
    QTimer* m_timeout;
};
