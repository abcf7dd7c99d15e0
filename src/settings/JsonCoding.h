#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

// Value encodings shared by every stored document:
// - dates are JSON numbers, seconds (with fraction) since 2001-01-01T00:00:00Z;
// - UUIDs are their canonical 36-character text, written in upper case and
//   read in either case (braces or other lengths are rejected);
// - documents are compact UTF-8 JSON.
namespace JsonCoding {

// 2001-01-01T00:00:00Z.
QDateTime referenceDate();

QJsonValue encodeDate(const QDateTime& date);
// Any JSON number; anything else is no date. Values are kept to the
// millisecond and clamped to about ±3 170 years around 2001, so no stored
// number can overflow the conversion and every date re-encodes to itself.
std::optional<QDateTime> decodeDate(const QJsonValue& value);

QString encodeUuid(const QUuid& id);
std::optional<QUuid> decodeUuid(const QString& text);
std::optional<QUuid> decodeUuid(const QJsonValue& value);

// An integer held by a JSON number: integral and within the range of int.
std::optional<int> decodeInt(const QJsonValue& value);

QByteArray compact(const QJsonObject& object);
QByteArray compact(const QJsonArray& array);

}  // namespace JsonCoding
