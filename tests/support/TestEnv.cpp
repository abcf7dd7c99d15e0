/*
 * Moves the home and XDG folders into a temporary folder and finds optional test assets. Each
 * lookup returns an empty string when its file is absent.
 */
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace testenv {

IsolatedHome::IsolatedHome()
{
    // The real home is saved only when none was saved before, so a second IsolatedHome does not
    // record a temporary folder as the real one; the model lookups below read it.
    if (qEnvironmentVariableIsEmpty("WENDRA_REAL_HOME"))
        qputenv("WENDRA_REAL_HOME", qgetenv("HOME"));
    const QByteArray home = m_dir.path().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    QStandardPaths::setTestModeEnabled(false);
}

QString tinyModelPath()
{
    QString p = qEnvironmentVariable("WENDRA_TEST_MODEL");
    if (p.isEmpty())
    {
        QString home = qEnvironmentVariable("WENDRA_REAL_HOME");
        // Falls back to the current home when no real home was saved.
        if (home.isEmpty())
            home = QDir::homePath();
        p = home + QStringLiteral("/.cache/wendra/models/tiny.en/model.bin");
    }
    // Empty both when a given path and the default path do not exist.
    return QFileInfo::exists(p) ? p : QString();
}

QString testLanguageModelPath()
{
    QString p = qEnvironmentVariable("WENDRA_TEST_LLM");
    if (p.isEmpty()) {
        QString home = qEnvironmentVariable("WENDRA_REAL_HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        p = home + QStringLiteral("/.cache/wendra/llm/gemma3-270m/gemma-3-270m-q4_k_m.gguf");
    }
    return QFileInfo::exists(p) ? p : QString();
}

QString jfkWavPath()
{
#ifdef WENDRA_JFK_WAV
    // The path is fixed at build time by the WENDRA_JFK_WAV macro; a build without it gets an
    // empty string.
    return QStringLiteral(WENDRA_JFK_WAV);
#else
    return {};
#endif
}

}  // namespace testenv
