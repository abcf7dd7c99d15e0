#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The languages offered wherever one is picked (settings, chord popup):
// (code, name) pairs, "auto" ("Auto-detect") first.
namespace languages {

inline const QString autoDetect = QStringLiteral("auto");

const QList<QPair<QString, QString>>& all();
// The same without "auto": languages one can translate or respond in.
QList<QPair<QString, QString>> concrete();
// The name of a code ("de" -> "German"); an unknown code is returned as it is.
QString name(const QString& code);

}  // namespace languages
