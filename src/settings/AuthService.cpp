/*
 * Keeps the account state in memory and tells observers through one signal per field. Each setter
 * emits only when its value really changes, so sign-in and sign-out notify only for what differs.
 */
#include "settings/AuthService.h"

#include "core/Shared.h"

#include <QCoreApplication>
#include <QThread>

AuthService::AuthService(QObject* parent) : QObject(parent)
{
    // An instance with no parent made on another thread is moved to the application's thread. With
    // a parent, it stays on the thread it was made on.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !parent && thread() != app->thread())
        moveToThread(app->thread());
}

AuthService& AuthService::shared()
{
    return sharedInstance<AuthService>();
}

void AuthService::completeSignIn(const AuthUser& user, const std::optional<QString>& displayName)
{
    setCurrentUser(user);
    setDisplayName(displayName);
    setSignedIn(true);
}

void AuthService::signOut()
{
    setCurrentUser(std::nullopt);
    setSignedIn(false);
    setDisplayName(std::nullopt);
}

void AuthService::setCurrentUser(const std::optional<AuthUser>& user)
{
    if (m_currentUser == user)
        return;
    m_currentUser = user;
    emit currentUserChanged();
}

void AuthService::setSignedIn(bool signedIn)
{
    if (m_isSignedIn == signedIn)
        return;
    m_isSignedIn = signedIn;
    emit isSignedInChanged();
}

void AuthService::setDisplayName(const std::optional<QString>& name)
{
    if (m_displayName == name)
        return;
    m_displayName = name;
    emit displayNameChanged();
}
