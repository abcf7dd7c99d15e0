/*
 * Runs an OpenID Connect sign-in from start to one reported outcome. start() fetches the
 * provider's discovery document. authorize() then builds a Qt OAuth2 authorization-code flow with
 * PKCE and a nonce and opens the browser. onGranted() checks the ID token that comes back, and
 * finish() ends the run with succeeded() or failed(). Every request, the token request made inside
 * Qt's OAuth client included, goes through OidcNetworkAccess, whose redirect check can end the run
 * through onRefused. m_running guards the callbacks, so late replies, the timeout and errors that
 * arrive after the end do nothing.
 */
#include "ui/OidcSignIn.h"

#include "settings/ServiceAddress.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// Base64url without '=' padding, the form PKCE values and JWT parts use: 32 bytes would give 44
// characters with one '=', so 43 without it.
constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Fills count bytes from the system random source one at a time; bounded(256) yields 0 to 255, so
// every byte value can occur.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator* rng = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        bytes[i] = char(rng->bounded(256));
    return bytes;
}

}  // namespace

// Every request of the flow goes through this manager, the token request made
// inside Qt's OAuth client included. Each redirect is held to the provider's
// address rule before it is followed (Qt's own policy follows plain http to
// any host, which would hand the code and its verifier to the network); a
// refused one ends the request, is remembered for the message and reported
// (Qt's OAuth client says nothing when its token request fails).
class OidcNetworkAccess : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    std::optional<QString> refusedRedirect;
    std::function<void()> onRefused;

protected:
    // Copies the request and switches it to the user-verified redirect policy, so each redirect
    // waits on redirected() until this handler either emits redirectAllowed() or aborts the reply.
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override
    {
        QNetworkRequest request(original);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl& target) {
            // The redirect target may be relative, so it is resolved against the reply's current
            // URL before the address rule is applied to it.
            const QUrl next = reply->url().resolved(target);
            if (serviceaddress::isAcceptable(next)) {
                emit reply->redirectAllowed();
                return;
            }
            // User info is stripped from the remembered address so that a name or password in the
            // URL does not appear in the failure message; once this is set, finish() reports it in
            // place of any other error.
            refusedRedirect = next.toDisplayString(QUrl::RemoveUserInfo);
            reply->abort();
            // onRefused is optional; without it the abort still ends the reply with an error.
            if (onRefused)
                onRefused();
        });
        return reply;
    }
};

OidcSignIn::OidcSignIn(Config config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_network(new OidcNetworkAccess(this)), m_timeout(new QTimer(this))
{
    // Queued, so finish() runs after the redirect handler and the abort have returned; by then
    // refusedRedirect is set and finish() reports it.
    m_network->onRefused = [this] {
        QMetaObject::invokeMethod(this, [this] { finish(std::nullopt, QString()); }, Qt::QueuedConnection);
    };
    // Both defaults can be replaced after construction, e.g. to avoid a real browser or to fix the
    // clock.
    openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    now = [] { return QDateTime::currentDateTimeUtc(); };
    // One shot covering the whole flow; finish() stops it, and if it fires first it ends the run
    // with the timeout message.
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] {
        finish(std::nullopt, QStringLiteral("Sign-in timed out. Try again."));
    });
}

OidcSignIn::~OidcSignIn() = default;

bool OidcSignIn::isAcceptableEndpoint(const QUrl& url)
{
    return serviceaddress::isAcceptable(url);
}

QByteArray OidcSignIn::makeCodeVerifier()
{
    return randomBytes(32).toBase64(base64url);  // 43 characters
}

QByteArray OidcSignIn::codeChallenge(const QByteArray& verifier)
{
    // The S256 challenge is the base64url SHA-256 of the verifier's text; the challenge goes with
    // the authorization request and the verifier only with the token request.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(base64url);
}

std::optional<QJsonObject> OidcSignIn::decodeClaims(const QString& jwt)
{
    // Only the middle part, the payload, is read and the signature is not checked; anything other
    // than exactly three dot-separated parts, or an empty payload, yields no claims.
    const QStringList parts = jwt.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[1].isEmpty())
        return std::nullopt;
    // The payload is decoded as base64url, and a failed decode yields no claims.
    const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    // A payload that parses to an array or a scalar is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool OidcSignIn::sameIssuer(const QString& a, const QString& b)
{
    // Only trailing slashes are dropped, so an issuer with and without a final '/' compares equal,
    // while any other difference does not; an empty first issuer never matches.
    auto trim = [](QString s) {
        while (s.endsWith(QLatin1Char('/')))
            s.chop(1);
        return s;
    };
    return !a.isEmpty() && trim(a) == trim(b);
}

std::variant<OidcSignIn::Identity, QString> OidcSignIn::identityFromIdToken(const QString& idToken, const QString& issuer,
                                                                          const QString& clientId, const QString& nonce,
                                                                          const QDateTime& now)
{
    // The checks run in a fixed order and the first failure's message is returned: readable token,
    // issuer, audience, authorized party, expiry, nonce, subject.
    const auto claims = decodeClaims(idToken);
    if (!claims)
        return QStringLiteral("The provider's answer holds no readable ID token.");
    const QJsonObject c = *claims;
    if (!sameIssuer(c.value(QLatin1String("iss")).toString(), issuer))
        return QStringLiteral("The ID token comes from another issuer.");
    const QJsonValue aud = c.value(QLatin1String("aud"));
    QStringList audiences;
    if (aud.isString())
        audiences << aud.toString();
    // aud may be a string or an array; toArray() of a string is empty, so each form adds only its
    // own entries.
    for (const QJsonValue& v : aud.toArray())
        audiences << v.toString();
    if (!audiences.contains(clientId))
        return QStringLiteral("The ID token was issued for another application.");
    // With several audiences, the azp claim must also name this client.
    if (audiences.size() > 1 && c.value(QLatin1String("azp")).toString() != clientId)
        return QStringLiteral("The ID token was issued for another application.");
    const QJsonValue exp = c.value(QLatin1String("exp"));
    // Sixty seconds of clock skew are allowed: a token with exp at 12:00:00 passes at 12:01:00 but
    // not at 12:01:01. A missing or non-numeric exp is refused.
    if (!exp.isDouble() || QDateTime::fromSecsSinceEpoch(qint64(exp.toDouble()), Qt::UTC).addSecs(60) < now)
        return QStringLiteral("The ID token has expired.");
    // An empty expected nonce is refused even when the token carries none, so a token can only
    // answer a sign-in that sent a nonce.
    if (c.value(QLatin1String("nonce")).toString() != nonce || nonce.isEmpty())
        return QStringLiteral("The ID token does not answer this sign-in.");
    const QString sub = c.value(QLatin1String("sub")).toString();
    if (sub.isEmpty())
        return QStringLiteral("The ID token names no user.");
    Identity id;
    id.user.uid = sub;
    const QString email = c.value(QLatin1String("email")).toString();
    if (!email.isEmpty())
        id.user.email = email;
    // Without name, given and family name are joined by a space and trimmed, so one of them alone
    // gives no stray space; when both are empty, the display name stays unset.
    QString name = c.value(QLatin1String("name")).toString();
    if (name.isEmpty()) {
        const QString given = c.value(QLatin1String("given_name")).toString();
        const QString family = c.value(QLatin1String("family_name")).toString();
        name = QStringList{given, family}.join(QLatin1Char(' ')).trimmed();
    }
    if (!name.isEmpty()) {
        id.user.displayName = name;
        id.displayName = name;
    }
    return id;
}

void OidcSignIn::start()
{
    // A second start() during a run is ignored; after finish(), start() can run again.
    if (m_running)
        return;
    m_running = true;
    if (m_config.clientId.isEmpty() || !isAcceptableEndpoint(m_config.provider)) {
        // Queued, so failed() reaches listeners after start() has returned, as every other outcome
        // does.
        QMetaObject::invokeMethod(this, [this] {
            finish(std::nullopt, QStringLiteral("The sign-in provider's address must start with https://."));
        }, Qt::QueuedConnection);
        return;
    }
    // The timer covers discovery, the browser and the token request together.
    m_timeout->start(m_config.timeoutMs);
    discover();
}

void OidcSignIn::discover()
{
    // The discovery path is appended to the provider's own path after trailing slashes are
    // removed, so a provider at .../realms/x/ is asked for
    // .../realms/x/.well-known/openid-configuration.
    QUrl url = m_config.provider;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/.well-known/openid-configuration"));
    QNetworkRequest request(url);
    // A transfer that stalls for thirty seconds ends this request on its own, well inside the
    // flow's overall timeout.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // After a timeout or a refused redirect the run is over, and this reply is dropped.
        if (!m_running)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            finish(std::nullopt, QStringLiteral("Could not reach the sign-in provider: ") + reply->errorString());
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (!doc.isObject()) {
            finish(std::nullopt, QStringLiteral("The sign-in provider sent no usable configuration."));
            return;
        }
        authorize(doc.object());
    });
}

void OidcSignIn::authorize(const QJsonObject& discovery)
{
    // The discovered issuer must match the configured provider address, and it is kept to check
    // the ID token's iss claim later.
    m_issuer = discovery.value(QLatin1String("issuer")).toString();
    const QUrl authorization(discovery.value(QLatin1String("authorization_endpoint")).toString());
    const QUrl token(discovery.value(QLatin1String("token_endpoint")).toString());
    if (!sameIssuer(m_issuer, m_config.provider.toString())) {
        finish(std::nullopt, QStringLiteral("The sign-in provider names another issuer than its address."));
        return;
    }
    // Both endpoints are held to the same address rule as the provider before either is contacted.
    if (!isAcceptableEndpoint(authorization) || !isAcceptableEndpoint(token)) {
        finish(std::nullopt, QStringLiteral("The sign-in provider's endpoints must use https://."));
        return;
    }

    // A fresh verifier and nonce are made for each run; they are copied into the lambda below,
    // which therefore never reads members.
    m_verifier = makeCodeVerifier();
    m_nonce = QString::fromLatin1(randomBytes(16).toBase64(base64url));
    // Port 0 lets the system pick a free loopback port; the flow uses that address as the redirect
    // it sends to the provider.
    m_handler = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, this);
    if (!m_handler->isListening()) {
        finish(std::nullopt, QStringLiteral("Could not open the local address the browser returns to."));
        return;
    }
    m_handler->setCallbackText(QStringLiteral("Signed in. You can close this page and return to Wendra."));
    // The flow is built on m_network, so its token request passes the same redirect check as
    // discovery.
    m_flow = new QOAuth2AuthorizationCodeFlow(m_network, this);
    m_flow->setAuthorizationUrl(authorization);
    m_flow->setAccessTokenUrl(token);
    m_flow->setClientIdentifier(m_config.clientId);
    m_flow->setScope(m_config.scope);
    m_flow->setReplyHandler(m_handler);
    const QByteArray verifier = m_verifier;
    const QString nonce = m_nonce;
    // Adds PKCE and the nonce to the parameters Qt builds: challenge, method and nonce at
    // authorization, the verifier only at the token request.
    m_flow->setModifyParametersFunction([verifier, nonce](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* p) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            p->insert(QStringLiteral("code_challenge"), QString::fromLatin1(codeChallenge(verifier)));
            p->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            p->insert(QStringLiteral("nonce"), nonce);
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            p->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
        }
    });
    connect(m_flow, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) {
        if (openBrowser)
            openBrowser(url);
    });
    connect(m_flow, &QAbstractOAuth::granted, this, &OidcSignIn::onGranted);
    // The flow's failure signals all go through finish(), which ignores them once the run has
    // ended.
    connect(m_flow, &QAbstractOAuth2::error, this, [this](const QString& error, const QString& description, const QUrl&) {
        finish(std::nullopt, QStringLiteral("The sign-in provider refused: ") + (description.isEmpty() ? error : description));
    });
    connect(m_flow, &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error) {
        finish(std::nullopt, QStringLiteral("The sign-in provider did not complete the sign-in."));
    });
    // grant() starts the flow, which then emits authorizeWithBrowser with the page to open.
    m_flow->grant();
}

void OidcSignIn::onGranted()
{
    if (!m_running || !m_flow)
        return;
    // The ID token arrives among the extra tokens of the token response; nothing else from that
    // response is kept.
    const QString idToken = m_flow->extraTokens().value(QStringLiteral("id_token")).toString();
    if (idToken.isEmpty()) {
        finish(std::nullopt, QStringLiteral("The sign-in provider sent no ID token."));
        return;
    }
    // now may have been cleared, so the current UTC time is the fallback.
    const auto result = identityFromIdToken(idToken, m_issuer, m_config.clientId, m_nonce, now ? now() : QDateTime::currentDateTimeUtc());
    if (const auto* message = std::get_if<QString>(&result)) {
        finish(std::nullopt, *message);
        return;
    }
    finish(std::get<Identity>(result), QString());
}

void OidcSignIn::finish(std::optional<Identity> identity, const QString& error)
{
    // Only the first outcome of a run is reported; a timeout, an error or a late reply after it
    // returns here.
    if (!m_running)
        return;
    m_running = false;
    m_timeout->stop();
    // Closing the handler stops listening on the loopback port.
    if (m_handler)
        m_handler->close();
    // A refused redirect is reported ahead of the error passed in, because the abort it causes can
    // also reach finish() with a less precise message.
    if (identity)
        emit succeeded(*identity);
    else if (m_network->refusedRedirect)
        emit failed(QStringLiteral("The sign-in provider redirected to %1, which is neither https nor this computer; "
                                   "nothing was sent there.")
                        .arg(*m_network->refusedRedirect));
    else
        emit failed(error);
}
