#pragma once

#include "input/KeyText.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class AuthService;
class DictionaryService;
class QWidget;
class SyncService;
class UserPreferences;
class WhisperKitService;

// What the settings window reads and writes. shared() wires the
// application's services (the application adds its desktop's facts); tests
// and the gallery wire private instances.
struct SettingsServices {
    UserPreferences* preferences = nullptr;
    WhisperKitService* speech = nullptr;
    AuthService* auth = nullptr;
    SyncService* formats = nullptr;
    DictionaryService* dictionary = nullptr;
    // (device id, description) of each capture device.
    std::function<QList<QPair<QString, QString>>()> audioInputs;
    // The login entry: read, and switch (false when it could not be changed).
    std::function<bool()> startAtLogin;
    std::function<bool(bool)> setStartAtLogin;
    // The Account tab's sign-in button; `parent` is the settings window.
    std::function<void(QWidget* parent)> signIn;
    // From the desktop platform: whether the Ctrl+C chords work on this
    // desktop (the Shortcuts tab says so), and the text a key types at the
    // keyboard's layout (the key capture sheet; empty where the desktop
    // does not tell).
    bool chordsWork = true;
    keytext::Provider keyText;

    static SettingsServices shared();
};
