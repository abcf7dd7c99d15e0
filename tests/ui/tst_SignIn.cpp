/*
 * Runs the OpenID sign-in flow end to end against a provider served from a local HTTP server, and
 * checks the flow's static helpers directly. FakeProvider answers discovery, authorization and
 * token requests and records what it received. signIn wires an OidcSignIn whose openBrowser hook
 * fetches the authorization address with a redirect-following QNetworkAccessManager, so the
 * provider's 302 reaches the flow's loopback redirect address. Outcome keeps what the succeeded or
 * failed signal delivered, and each test checks it together with the provider's recorded queries.
 * Data-driven cases also exercise the address rule, the ID-token claim checks and the PKCE
 * helpers.
 */
#include "support/LocalHttpServer.h"
#include "output/LlamaFormattingService.h"
#include "settings/ServiceAddress.h"
#include "ui/OidcSignIn.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Builds a compact token: header and claims are serialized as compact JSON, base64url-encoded
// without padding and joined by dots. The third segment is a fixed string, not a signature
// computed over the first two.
QString jwt(const QJsonObject& claims)
{
    // Base64url with trailing '=' dropped, the encoding JWT segments use.
    constexpr auto b64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray header = QJsonDocument(QJsonObject{{"alg", "RS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact);
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(header.toBase64(b64) + '.' + payload.toBase64(b64) + ".c2lnbmF0dXJl");
}

// A small OpenID provider: discovery, an authorization endpoint that
// approves at once (302 back to the redirect address), and a token endpoint
// that checks the PKCE verifier before it answers with an ID token.
struct FakeProvider {
    // Its handler forwards every request to answer, which reads and writes the fields below.
    LocalHttpServer server;
    QString issuerOverride;    // the ID token's iss, when set
    QString audience = QStringLiteral("wendra-desktop");
    qint64 lifetime = 3600;
    QString denyWith;          // authorization error, when set
    QString redirectTokenTo;   // the token endpoint answers 307 to this, when set
    QUrlQuery authorization;   // what the browser brought
    QUrlQuery tokenRequest;    // what the application posted
    // Recomputed on every /token request: true only when the posted code_verifier is non-empty and
    // its challenge equals the code_challenge recorded at /authorize.
    bool verifierMatched = false;

    FakeProvider()
        : server([this](const LocalHttpServer::Request& r) { return answer(r); })
    {
    }

    // The server's base address, so discovery, the default iss claim and config.provider in signIn
    // all agree.
    QString issuer() const { return server.baseUrl(); }

    // Routes by path only; the query is ignored except where /token looks for "followed". /token
    // depends on authorization having been recorded by an earlier /authorize call.
    LocalHttpServer::Response answer(const LocalHttpServer::Request& r)
    {
        LocalHttpServer::Response out;
        const QUrl url(QString::fromLatin1(r.path));
        if (url.path() == QLatin1String("/.well-known/openid-configuration")) {
            out.body = QJsonDocument(QJsonObject{{"issuer", issuer()},
                                                 {"authorization_endpoint", issuer() + "/authorize"},
                                                 {"token_endpoint", issuer() + "/token"}})
                           .toJson();
            return out;
        }
        if (url.path() == QLatin1String("/authorize")) {
            // Kept so the token step can check the verifier against its challenge and echo the
            // nonce into the ID token.
            authorization = QUrlQuery(url);
            QUrl back(authorization.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            QUrlQuery q;
            if (denyWith.isEmpty())
                q.addQueryItem(QStringLiteral("code"), QStringLiteral("abc123"));
            else
                q.addQueryItem(QStringLiteral("error"), denyWith);
            // state is echoed unchanged in both the approving and the denying reply.
            q.addQueryItem(QStringLiteral("state"), authorization.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
            back.setQuery(q);
            // A redirect with Location set to the redirect_uri; the fetching side follows it to
            // the flow's callback.
            out.status = 302;
            out.contentType = "text/html";
            out.extraHeaders << qMakePair(QByteArray("Location"), back.toEncoded());
            return out;
        }
        if (url.path() == QLatin1String("/token")) {
            // The token request body is form-encoded, so it parses as a query string.
            tokenRequest = QUrlQuery(QString::fromUtf8(r.body));
            const QByteArray verifier = tokenRequest.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
            verifierMatched = !verifier.isEmpty() &&
                              OidcSignIn::codeChallenge(verifier) ==
                                  authorization.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded).toLatin1();
            // The 307 is sent only while the address lacks "followed". A redirect to this same
            // endpoint with ?followed=1 is therefore answered normally on the second request
            // instead of looping. verifierMatched is already set at this point, so even a
            // redirected request shows the provider was asked.
            if (!redirectTokenTo.isEmpty() && !url.query().contains(QLatin1String("followed"))) {
                out.status = 307;
                out.extraHeaders << qMakePair(QByteArray("Location"), redirectTokenTo.toUtf8());
                return out;
            }
            // Answers invalid_grant unless the verifier matched and the code is the one handed out
            // at /authorize.
            if (!verifierMatched || tokenRequest.queryItemValue(QStringLiteral("code")) != QLatin1String("abc123")) {
                out.status = 400;
                out.body = R"({"error":"invalid_grant"})";
                return out;
            }
            // exp is now plus lifetime, so a lifetime of -600 yields a token that expired ten
            // minutes ago.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            // iss uses the override when one is set, and nonce echoes the value sent to
            // /authorize.
            const QJsonObject claims{
                {"iss", issuerOverride.isEmpty() ? issuer() : issuerOverride},
                {"aud", audience},
                {"sub", "user-42"},
                {"email", "ada@example.org"},
                {"name", "Ada Lovelace"},
                {"iat", double(now)},
                {"exp", double(now + lifetime)},
                {"nonce", authorization.queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded)},
            };
            out.body = QJsonDocument(QJsonObject{{"access_token", "at"},
                                                 {"token_type", "Bearer"},
                                                 {"expires_in", 3600},
                                                 {"id_token", jwt(claims)}})
                           .toJson();
            return out;
        }
        // Any other path, including the bare root, gets 404.
        out.status = 404;
        return out;
    }
};

// done turns true when either signal fires; identity is filled only on success and error only on
// failure.
struct Outcome {
    std::optional<OidcSignIn::Identity> identity;
    QString error;
    bool done = false;
};

// Runs a sign-in whose "browser" follows the provider's redirects.
void signIn(FakeProvider& provider, QNetworkAccessManager& browser, Outcome& outcome)
{
    // The flow's 10000 ms limit is shorter than the 15000 ms wait at the end of this helper.
    OidcSignIn::Config config;
    config.provider = QUrl(provider.issuer());
    config.clientId = QStringLiteral("wendra-desktop");
    config.timeoutMs = 10000;
    OidcSignIn flow(config);
    // Stands in for a browser. It sends a GET that follows the 302 to the http loopback callback,
    // which NoLessSafeRedirectPolicy allows because http to http is no downgrade. Each reply
    // deletes itself once finished.
    flow.openBrowser = [&browser](const QUrl& url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    };
    // The lambdas capture outcome by reference; flow lives only until this function returns, so
    // its connections end with it.
    QObject::connect(&flow, &OidcSignIn::succeeded, [&](const OidcSignIn::Identity& id) {
        outcome.identity = id;
        outcome.done = true;
    });
    QObject::connect(&flow, &OidcSignIn::failed, [&](const QString& message) {
        outcome.error = message;
        outcome.done = true;
    });
    flow.start();
    // Spins the event loop so the server, browser and flow all make progress. On timeout the macro
    // returns from this helper only, which is why callers check outcome.done again.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 15000);
}

}  // namespace

// Registers Identity with the meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(OidcSignIn::Identity)

// Sign-in against a local OpenID provider.
class TestSignIn : public QObject {
    Q_OBJECT
private slots:
    void signsInWithCodeAndPkceAndReadsTheIdToken()
    {
        FakeProvider provider;
        QNetworkAccessManager browser;
        Outcome outcome;
        signIn(provider, browser, outcome);
        QVERIFY(outcome.done);
        QVERIFY2(outcome.identity, qPrintable(outcome.error));
        QCOMPARE(outcome.identity->user.uid, QStringLiteral("user-42"));
        QCOMPARE(outcome.identity->user.email, std::optional<QString>(QStringLiteral("ada@example.org")));
        QCOMPARE(outcome.identity->displayName, std::optional<QString>(QStringLiteral("Ada Lovelace")));
        // What went over the wire.
        QCOMPARE(provider.authorization.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(provider.authorization.queryItemValue("response_type"), QStringLiteral("code"));
        QVERIFY(provider.authorization.queryItemValue("scope", QUrl::FullyDecoded).contains(QStringLiteral("openid")));
        const QUrl redirect(provider.authorization.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(provider.verifierMatched);
        QVERIFY(!provider.tokenRequest.hasQueryItem(QStringLiteral("client_secret")));
    }

    // Each row breaks one check. An empty issuer keeps the provider's real one, and message is a
    // substring the failure text must contain.
    void refusesTokensNotMadeForThisSignIn_data()
    {
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("audience");
        QTest::addColumn<qint64>("lifetime");
        QTest::addColumn<QString>("message");
        QTest::newRow("another issuer") << "https://evil.example" << "wendra-desktop" << qint64(3600) << "another issuer";
        QTest::newRow("another application") << "" << "someone-else" << qint64(3600) << "another application";
        QTest::newRow("expired") << "" << "wendra-desktop" << qint64(-600) << "expired";
    }
    void refusesTokensNotMadeForThisSignIn()
    {
        QFETCH(QString, issuer);
        QFETCH(QString, audience);
        QFETCH(qint64, lifetime);
        QFETCH(QString, message);
        FakeProvider provider;
        provider.issuerOverride = issuer;
        provider.audience = audience;
        provider.lifetime = lifetime;
        QNetworkAccessManager browser;
        Outcome outcome;
        signIn(provider, browser, outcome);
        QVERIFY(outcome.done);
        QVERIFY(!outcome.identity);
        QVERIFY2(outcome.error.contains(message), qPrintable(outcome.error));
    }

    // The provider redirects with error=access_denied instead of a code; only a non-empty error
    // message is required.
    void aDeniedAuthorizationFails()
    {
        FakeProvider provider;
        provider.denyWith = QStringLiteral("access_denied");
        QNetworkAccessManager browser;
        Outcome outcome;
        signIn(provider, browser, outcome);
        QVERIFY(outcome.done);
        QVERIFY(!outcome.identity);
        QVERIFY(!outcome.error.isEmpty());
    }

    // The token request carries the code and its verifier: a redirect of it
    // is held to the provider's address rule. One to plain http on another
    // host (a real server on this computer's network address) is refused
    // before anything is sent there; one that stays on this computer is
    // followed.
    void tokenRequestRedirectsStayOnHttpsOrLoopback()
    {
        // Takes the first IPv4 address that is neither loopback nor link-local, so the second
        // server listens on a host other than loopback.
        QHostAddress outside;
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal()) {
                outside = a;
                break;
            }
        if (outside.isNull())
            QSKIP("this computer has no network address outside the loopback interface");
        LocalHttpServer elsewhere([](const LocalHttpServer::Request&) {
            return LocalHttpServer::Response{200, R"({"access_token":"at","token_type":"Bearer"})"};
        }, outside);
        // Precondition: plain http to that address is outside the address rule, so the redirect to
        // it must be refused.
        QVERIFY(!serviceaddress::isAcceptable(QUrl(elsewhere.baseUrl())));

        FakeProvider provider;
        provider.redirectTokenTo = elsewhere.baseUrl() + QStringLiteral("/token");
        QNetworkAccessManager browser;
        Outcome outcome;
        signIn(provider, browser, outcome);
        QVERIFY(!outcome.identity);
        QVERIFY(provider.verifierMatched);  // the provider itself was asked
        QVERIFY2(outcome.error.contains(elsewhere.baseUrl()) && outcome.error.contains(QLatin1String("nothing was sent")),
                 qPrintable(outcome.error));
        // No request reached the other server, showing the refusal came before any connection to
        // it.
        QCOMPARE(elsewhere.requests().size(), 0);

        FakeProvider local;
        // The second run redirects to the same loopback provider with followed=1, which answer
        // serves normally, so the flow should succeed.
        local.redirectTokenTo = local.issuer() + QStringLiteral("/token?followed=1");
        Outcome followed;
        signIn(local, browser, followed);
        QVERIFY2(followed.identity, qPrintable(followed.error));
    }

    void plainHttpIsAcceptedOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::newRow("https") << "https://accounts.example.com" << true;
        QTest::newRow("http remote") << "http://accounts.example.com" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http localhost") << "http://localhost:8080" << true;
        QTest::newRow("http ::1") << "http://[::1]:8080" << true;
        QTest::newRow("credentials on loopback") << "http://user:pw@127.0.0.1:8080" << false;
        QTest::newRow("credentials in the address") << "https://user:pw@accounts.example.com" << false;
        QTest::newRow("not a url") << "accounts" << false;
    }
    void plainHttpIsAcceptedOnlyOnLoopback()
    {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        // An empty optional from checkBaseAddress means the address was accepted, so its absence
        // must match ok.
        QCOMPARE(OidcSignIn::isAcceptableEndpoint(QUrl(url)), ok);
        // One rule: the formatting client accepts and refuses the same addresses.
        QCOMPARE(!LlamaFormattingService::checkBaseAddress(url).has_value(), ok);
    }

    // Starting with a plain-http provider must emit failed and never call openBrowser;
    // QTRY_COMPARE lets the signal arrive after start returns.
    void aPlainHttpProviderIsRefusedBeforeAnyRequest()
    {
        OidcSignIn::Config config;
        config.provider = QUrl(QStringLiteral("http://accounts.example.com"));
        config.clientId = QStringLiteral("x");
        OidcSignIn flow(config);
        bool opened = false;
        flow.openBrowser = [&](const QUrl&) { opened = true; };
        QSignalSpy failed(&flow, &OidcSignIn::failed);
        flow.start();
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!opened);
    }

    void idTokenClaimsAreChecked_data()
    {
        QTest::addColumn<QJsonObject>("claims");
        QTest::addColumn<bool>("accepted");
        // exp is ten minutes ahead, so only the altered claim in each row can decide the outcome.
        const double exp = double(QDateTime::currentSecsSinceEpoch() + 600);
        const QJsonObject good{{"iss", "https://id.example/"}, {"aud", "app"}, {"sub", "s"}, {"exp", exp}, {"nonce", "n1"}};
        // Copies good and either removes key, when given Undefined, or replaces its value.
        auto with = [good](const QString& key, const QJsonValue& v) {
            QJsonObject o = good;
            if (v.isUndefined())
                o.remove(key);
            else
                o.insert(key, v);
            return o;
        };
        // good's iss ends in a slash while the issuer passed at the check does not, so acceptance
        // shows that difference is tolerated.
        QTest::newRow("good, issuer slash ignored") << good << true;
        QJsonObject withAzp = with("aud", QJsonArray{"app", "other"});
        withAzp.insert("azp", "app");
        // An audience list is accepted only when azp names this client; the next row drops azp and
        // must be refused.
        QTest::newRow("audience list with azp") << withAzp << true;
        QTest::newRow("audience list without azp") << with("aud", QJsonArray{"app", "other"}) << false;
        QTest::newRow("wrong nonce") << with("nonce", "n2") << false;
        QTest::newRow("no nonce") << with("nonce", QJsonValue::Undefined) << false;
        QTest::newRow("no subject") << with("sub", QJsonValue::Undefined) << false;
        QTest::newRow("no expiry") << with("exp", QJsonValue::Undefined) << false;
    }
    void idTokenClaimsAreChecked()
    {
        QFETCH(QJsonObject, claims);
        QFETCH(bool, accepted);
        // Checks against the current UTC time with expected issuer, client and nonce; the result
        // holds an Identity only when the token is accepted.
        const auto result = OidcSignIn::identityFromIdToken(jwt(claims), QStringLiteral("https://id.example"),
                                                            QStringLiteral("app"), QStringLiteral("n1"),
                                                            QDateTime::currentDateTimeUtc());
        QCOMPARE(std::holds_alternative<OidcSignIn::Identity>(result), accepted);
        // A string without dots and one with fewer than three segments must both fail to decode;
        // this runs on every data row, independent of the claims.
        QVERIFY(!OidcSignIn::decodeClaims(QStringLiteral("not.a-jwt")));
        QVERIFY(!OidcSignIn::decodeClaims(QStringLiteral("only-one-part")));
    }

    void pkceChallengeIsTheStandardS256()
    {
        // The example of RFC 7636, appendix B.
        QCOMPARE(OidcSignIn::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // The verifier must be 43 characters long, and two calls must give different values.
        const QByteArray v = OidcSignIn::makeCodeVerifier();
        QCOMPARE(v.size(), 43);
        QVERIFY(v != OidcSignIn::makeCodeVerifier());
    }
};

// QTEST_MAIN creates the application object and event loop that the network classes and QTRY
// macros need; the moc include is required because Q_OBJECT appears in this .cpp.
QTEST_MAIN(TestSignIn)
#include "tst_SignIn.moc"
