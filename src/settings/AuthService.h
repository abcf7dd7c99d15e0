#pragma once

#include <QObject>
#include <QString>
#include <optional>

// The signed-in account, as far as it is known.
struct AuthUser {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;

    bool operator==(const AuthUser&) const = default;
};

// The account state of the user: in memory only, every start is signed out.
// Main thread only; views and the application controller observe it.
class AuthService : public QObject {
    Q_OBJECT
public:
    explicit AuthService(QObject* parent = nullptr);
    static AuthService& shared();

    std::optional<AuthUser> currentUser() const { return m_currentUser; }
    bool isSignedIn() const { return m_isSignedIn; }
    std::optional<QString> displayName() const { return m_displayName; }

    // For the sign-in flow, once it has succeeded: sets the user, then the
    // display name, and the signed-in flag last, so an observer of
    // isSignedInChanged() finds currentUser() already set.
    void completeSignIn(const AuthUser& user, const std::optional<QString>& displayName);
    // Clears the user, the signed-in flag and the display name, in that
    // order. Signed out already: nothing changes and nobody is notified.
    void signOut();

signals:
    void currentUserChanged();
    void isSignedInChanged();
    void displayNameChanged();

private:
    void setCurrentUser(const std::optional<AuthUser>& user);
    void setSignedIn(bool signedIn);
    void setDisplayName(const std::optional<QString>& name);

    std::optional<AuthUser> m_currentUser;
    bool m_isSignedIn = false;
    std::optional<QString> m_displayName;
};
