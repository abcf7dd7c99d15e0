#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testenv {
// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME into a fresh temporary
// folder, so a test never reads or writes the developer's real settings.
// Call before QCoreApplication is constructed (QTEST_MAIN: in a static init or
// initTestCase before the first QSettings use).
class IsolatedHome {
public:
    IsolatedHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Converted tiny.en model for real-speech tests: $WENDRA_TEST_MODEL, else the
// cache that scripts/fetch-model.sh fills. Empty when absent.
QString tinyModelPath();
QString jfkWavPath();
// The small GGUF language model for on-device formatting tests:
// $WENDRA_TEST_LLM, else the cache that scripts/fetch-llm.sh fills. Empty when absent.
QString testLanguageModelPath();
// A wait of `ms` milliseconds in a plain build, stretched in sanitizer builds
// (which run several times slower).
constexpr int scaled(int ms)
{
    return ms * WENDRA_TEST_TIME_SCALE;
}

}  // namespace testenv
