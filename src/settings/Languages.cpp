/*
 * Holds one static list of (code, name) pairs and derives the list without "auto" and the name
 * lookup from it.
 */
#include "settings/Languages.h"

namespace languages {

const QList<QPair<QString, QString>>& all()
{
    static const QList<QPair<QString, QString>> list{
        {"auto", "Auto-detect"}, {"en", "English"},   {"es", "Spanish"}, {"fr", "French"},
        {"de", "German"},        {"it", "Italian"},   {"pt", "Portuguese"}, {"zh", "Chinese"},
        {"ja", "Japanese"},      {"ko", "Korean"},    {"ar", "Arabic"},  {"hi", "Hindi"},
    };
    return list;
}

QList<QPair<QString, QString>> concrete()
{
    QList<QPair<QString, QString>> list = all();
    // Relies on "auto" being the first entry; concrete() works on a copy, so all() is left
    // untouched.
    list.removeFirst();
    return list;
}

QString name(const QString& code)
{
    for (const auto& [c, n] : all())
        if (c == code)
            return n;
    return code;
}

}  // namespace languages
