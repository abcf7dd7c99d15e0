/*
 * Implements the shared JSON value encodings: dates as seconds from the reference instant, UUIDs
 * as strict canonical text, integers checked against int range, and compact document bytes.
 * Decoders return nullopt for a value of the wrong JSON type or shape instead of a default.
 */
#include "settings/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace JsonCoding {
namespace {
// Milliseconds between the Unix epoch and 2001-01-01T00:00:00Z.
constexpr qint64 referenceMsecs = 978307200000LL;
// About ±3 170 years around 2001: beyond any real date, and small enough that
// every millisecond count survives the round trip through a double exactly.
constexpr double maxSeconds = 1e11;

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
}  // namespace

QDateTime referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(referenceMsecs, Qt::UTC);
}

QJsonValue encodeDate(const QDateTime& date)
{
    // Example: 2001-01-01T00:00:01.5Z gives ms = 1500, not a multiple of 1000, so it is written as
    // the double 1.5; 00:00:02 gives the integer 2.
    const qint64 ms = date.toMSecsSinceEpoch() - referenceMsecs;
    // Whole seconds are written as JSON integers ("0", not "0.0" or "7e+08").
    if (ms % 1000 == 0)
        return QJsonValue(qint64(ms / 1000));
    return QJsonValue(double(ms) / 1000.0);
}

std::optional<QDateTime> decodeDate(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    double seconds = value.toDouble();
    if (!std::isfinite(seconds))
        return std::nullopt;
    // Clamping before the multiply keeps seconds * 1000 within qint64 for llround; rounding to
    // whole milliseconds makes 1.0004 decode to the same date as 1.0.
    seconds = std::clamp(seconds, -maxSeconds, maxSeconds);
    const qint64 ms = qint64(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms + referenceMsecs, Qt::UTC);
}

QString encodeUuid(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> decodeUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        // Positions 8, 13, 18 and 23 are the hyphens of the 8-4-4-4-12 layout; every other
        // position must be a hex digit of either case.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != QLatin1Char('-') : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

std::optional<QUuid> decodeUuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return decodeUuid(value.toString());
}

std::optional<int> decodeInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Rejects NaN, infinities, fractions such as 2.5 and values outside int, so the cast below is
    // defined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(d);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace JsonCoding
