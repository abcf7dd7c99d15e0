/*
 * Writes console lines either to a replaceable sink function or to standard output or error, with
 * the target and sink kept in function-local statics behind one mutex, so concurrent callers never
 * interleave lines and a change of target or sink lands between lines.
 */
#include "settings/ConsoleLine.h"

#include <QMutex>
#include <cstdio>

namespace console {
namespace {
QMutex& guard()
{
    static QMutex m;
    return m;
}
Target& target()
{
    static Target t = Target::standardOutput;
    return t;
}
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> s;
    return s;
}
}  // namespace

void line(const QString& text)
{
    QMutexLocker lock(&guard());
    if (sink()) {
        sink()(text);
        return;
    }
    FILE* out = target() == Target::standardError ? stderr : stdout;
    // The newline is joined before the single fwrite and the flush follows, so each line reaches
    // the stream whole.
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

void line(const QString& component, const QString& message, const QString& detail)
{
    line(QLatin1Char('[') + component + QLatin1String("] ") + message + detail);
}

void setTarget(Target t)
{
    QMutexLocker lock(&guard());
    target() = t;
}

void setSink(std::function<void(const QString&)> s)
{
    QMutexLocker lock(&guard());
    sink() = std::move(s);
}
}  // namespace console
