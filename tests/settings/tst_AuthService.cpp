/*
 * Checks AuthService's signed-in state and the order of its change signals. A handler reacting to
 * isSignedInChanged must already see the new user and display name. signOut must emit
 * currentUserChanged, then isSignedInChanged, then displayNameChanged, and emit nothing when
 * already signed out.
 */
#include "settings/AuthService.h"

#include <QSignalSpy>
#include <QtTest>

class TestAuthService : public QObject {
    Q_OBJECT
private slots:
    void startsSignedOut()
    {
        AuthService auth;
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!auth.currentUser());
        QVERIFY(!auth.displayName());
    }

    // The controller reads currentUser when it sees isSignedIn turn true.
    void signInSetsTheUserBeforeTheFlag()
    {
        AuthService auth;
        std::optional<AuthUser> userSeen;
        std::optional<QString> nameSeen;
        // The handler records the values at the moment the signal fires, not after completeSignIn
        // returns, which proves the user and name were set before the flag.
        connect(&auth, &AuthService::isSignedInChanged, this, [&] {
            userSeen = auth.currentUser();
            nameSeen = auth.displayName();
        });
        const AuthUser user{QStringLiteral("u-1"), QStringLiteral("ada@example.com"), QStringLiteral("Ada")};
        auth.completeSignIn(user, QStringLiteral("Ada"));
        QVERIFY(auth.isSignedIn());
        QCOMPARE(userSeen, std::optional<AuthUser>(user));
        QCOMPARE(nameSeen, std::optional<QString>(QStringLiteral("Ada")));
    }

    void signOutClearsEverythingInOrder()
    {
        AuthService auth;
        // The sign-in happens before the connections, so order records only what signOut emits.
        auth.completeSignIn(AuthUser{QStringLiteral("u-1"), std::nullopt, std::nullopt}, QStringLiteral("Ada"));
        QStringList order;
        connect(&auth, &AuthService::currentUserChanged, this, [&] { order << "currentUser"; });
        connect(&auth, &AuthService::isSignedInChanged, this, [&] { order << "isSignedIn"; });
        connect(&auth, &AuthService::displayNameChanged, this, [&] { order << "displayName"; });
        auth.signOut();
        QCOMPARE(order, (QStringList{"currentUser", "isSignedIn", "displayName"}));
        QVERIFY(!auth.isSignedIn());
        QVERIFY(!auth.currentUser());
        QVERIFY(!auth.displayName());
        // Signed out already: nothing visible changes.
        auth.signOut();
        QCOMPARE(order.size(), 3);
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_AuthService.moc"
