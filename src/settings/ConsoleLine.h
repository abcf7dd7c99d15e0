#pragma once

#include <QString>
#include <functional>

// Background failures that nobody handles are written as one console line:
// "[Component] message: detail". Lines go to standard output; a front end
// whose standard output carries data (wendra-cli correct) sends them to
// standard error instead, and tests may capture them.
namespace console {
void line(const QString& text);
// "[component] message" + detail, e.g. line("DictionaryService", "Pack not found: ", name).
void line(const QString& component, const QString& message, const QString& detail);

enum class Target { standardOutput, standardError };
void setTarget(Target target);
// Replaces the output with a function (tests). An empty function restores it.
void setSink(std::function<void(const QString& line)> sink);
}  // namespace console
