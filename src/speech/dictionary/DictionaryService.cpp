/*
 * Keeps the dictionary entries in a mutex-guarded list, loads and stores them through a
 * StoredDocument, and rewrites transcripts with them. The constructor loads first and seeds two
 * entries only when the list is still empty afterwards. updateEntry and installPack both copy the
 * list with entries(), change the copy, publish it with setEntries(), which emits entriesChanged,
 * and then call save(). applyCorrections() keeps the usable entries, orders them longest first,
 * and runs one whole-word, case-insensitive expression per entry, each over the previous one's
 * output. Replacement text is expanded by expandReplacementTemplate, which handles "$n" groups and
 * backslash escapes.
 */
#include "speech/dictionary/DictionaryService.h"

#include "core/Shared.h"
#include "settings/ConsoleLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThread>
#include <algorithm>
#include <mutex>

// The pack files are a resource of this static library; register them
// explicitly, since nothing else pulls the resource object into the program.
static void registerPackResources()
{
    // call_once runs the registration a single time even when several services are built, from
    // whatever threads.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(DomainPacks); });
}

namespace {
const QString component = QStringLiteral("DictionaryService");

// Number of user-perceived characters (grapheme clusters) in text.
int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Word characters: letters, combining marks, decimal digits, connector
// punctuation and the zero-width (non-)joiners. (PCRE's own \b leaves
// combining marks out, so a word ending in a decomposed accent, «cafe\u0301»,
// would never match.)
const QString wordClass = QStringLiteral("[\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]");

// Must accept exactly the categories of wordClass, or correctionPattern would pick a look-around
// that disagrees with what the expression treats as a word character.
bool isWordCharacter(char32_t c)
{
    if (c == 0x200C || c == 0x200D)
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// "\b" + fromText + "\b", where \b is a word boundary: a position between a
// word character and a non-word character, or at either end of the text next
// to a word character. As the characters of fromText next to each boundary
// are known, each boundary reduces to one look-around on the outside.
QString correctionPattern(const QString& fromText)
{
    // Code points, not UTF-16 units, so a first or last character outside the BMP is classified
    // whole. Example: "Al" starts and ends with letters, giving (?<!W)Al(?!W) with W the word
    // class, so it matches in "Al said" but not inside "Also".
    const QList<uint> codePoints = fromText.toUcs4();
    const bool wordFirst = !codePoints.isEmpty() && isWordCharacter(codePoints.first());
    const bool wordLast = !codePoints.isEmpty() && isWordCharacter(codePoints.last());
    return (wordFirst ? QLatin1String("(?<!") : QLatin1String("(?<=")) + wordClass + QLatin1Char(')')
        + QRegularExpression::escape(fromText)
        + (wordLast ? QLatin1String("(?!") : QLatin1String("(?=")) + wordClass + QLatin1Char(')');
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A pack name is one plain file name: letters, digits, '-' and '_'.
bool isValidPackName(const QString& name)
{
    // Compiled once; the class admits no '/' or '.', so the name cannot steer the path built in
    // installPack out of the pack folder.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return valid.match(name).hasMatch();
}

// With no match the input comes back as is. Otherwise the text between matches is copied and each
// match is replaced by the expanded template. The patterns from correctionPattern hold only
// escaped text and look-arounds, so groups is 0 and only "$0" inserts anything.
QString replaceAll(const QString& text, const QRegularExpression& re, const QString& replacement)
{
    QString out;
    qsizetype last = 0;
    const int groups = re.captureCount();
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    if (!it.hasNext())
        return text;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += expandReplacementTemplate(replacement, m, groups);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}
}  // namespace

QString expandReplacementTemplate(const QString& t, const QRegularExpressionMatch& match, int groupCount)
{
    QString out;
    out.reserve(t.size());
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = t[i];
        // A backslash copies the next character literally; a lone trailing backslash is dropped,
        // because i moves past the end.
        if (c == QLatin1Char('\\')) {
            if (i + 1 < n)
                out += t[i + 1];
            i += 2;
        } else if (c == QLatin1Char('$') && i + 1 < n && isAsciiDigit(t[i + 1])) {
            int group = t[i + 1].unicode() - '0';
            i += 2;
            // A further digit is taken only while the number still names a group: with 12 groups
            // "$123" gives group 12 followed by a literal "3", and with 1 group "$12" gives group
            // 1 followed by "2".
            while (i < n && isAsciiDigit(t[i]) && group * 10 + (t[i].unicode() - '0') <= groupCount) {
                group = group * 10 + (t[i].unicode() - '0');
                ++i;
            }
            // Only the first digit can exceed groupCount, for example "$5" with no groups; nothing
            // is inserted then.
            if (group <= groupCount)
                out += match.captured(group);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// No clock is given, so now() falls back to the current UTC time.
DictionaryService::DictionaryService() : DictionaryService(KeyValueStore::shared(), defaultPackDirectory()) {}

DictionaryService::DictionaryService(KeyValueStore& store, const QString& packDirectory, Clock clock, QObject* parent)
    : QObject(parent),
      m_document(store, StoreKeys::dictionary, component),
      m_packDirectory(packDirectory),
      m_clock(std::move(clock))
{
    registerPackResources();
    // A parentless instance built on a worker thread is handed to the application's thread, where
    // entries change. Qt cannot move an object that has a parent, hence the check.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !parent && thread() != app->thread())
        moveToThread(app->thread());
    load();
    // After an unreadable store the seeds stay in memory only, so the damaged file is not
    // overwritten.
    if (m_entries.isEmpty())
        seedDefaults(!m_fileDamaged);
}

DictionaryService& DictionaryService::shared()
{
    return sharedInstance<DictionaryService>();
}

QString DictionaryService::defaultPackDirectory()
{
    return QStringLiteral(":/DomainPacks");
}

const QStringList& DictionaryService::packNames()
{
    static const QStringList names{QStringLiteral("dev"), QStringLiteral("medical"), QStringLiteral("legal")};
    return names;
}

QDateTime DictionaryService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QList<DictionaryEntry> DictionaryService::entries() const
{
    // Returns a copy taken under the lock; callers then read it without holding anything.
    QMutexLocker lock(&m_entriesLock);
    return m_entries;
}

void DictionaryService::setEntries(const QList<DictionaryEntry>& entries)
{
    {
        QMutexLocker lock(&m_entriesLock);
        m_entries = entries;
    }
    // Emitted after the lock is released, since QMutex is not recursive and a slot may call
    // entries().
    emit entriesChanged();
}

void DictionaryService::load()
{
    // Three outcomes: nothing stored in a readable store is a fresh start with no problem;
    // decodable bytes become the list; undecodable bytes, or a store that cannot be read, fall
    // through to set m_loadProblem.
    const std::optional<QByteArray> bytes = m_document.read();
    if (!bytes) {
        // Nothing found in a file that has content but nothing readable of
        // ours: damaged, not new.
        m_fileDamaged = m_document.store().isUnreadable();
        if (!m_fileDamaged)
            return;
    } else if (auto decoded = DictionaryCoding::decodeEntries(*bytes)) {
        QMutexLocker lock(&m_entriesLock);
        m_entries = std::move(*decoded);
        return;
    } else {
        m_document.markUnreadable(*bytes);  // kept under its backup key when the seeds are saved
    }
    // keepDamagedFile() supplies the part of the message that says where the old data went.
    m_loadProblem = QStringLiteral("Your dictionary could not be read, so it starts again with its built-in "
                                   "corrections; ")
                    + m_document.keepDamagedFile() + QLatin1Char('.');
}

void DictionaryService::seedDefaults(bool store)
{
    const QDateTime time = now();
    // Appends to whatever is already held, which is empty when called from the constructor; both
    // seeds share one timestamp.
    QList<DictionaryEntry> list = entries();
    list.append(DictionaryEntry::make(QStringLiteral("wendrah"), QStringLiteral("Wendra"), time));
    list.append(DictionaryEntry::make(QStringLiteral("wendry"), QStringLiteral("Wendra"), time));
    setEntries(list);
    if (store)
        save();
}

void DictionaryService::save()
{
    m_document.write(DictionaryCoding::encodeEntries(entries()));
}

void DictionaryService::updateEntry(const DictionaryEntry& entry)
{
    QList<DictionaryEntry> list = entries();
    // Only the first entry with a matching id is replaced.
    const auto it = std::find_if(list.begin(), list.end(), [&](const DictionaryEntry& e) { return e.id == entry.id; });
    if (it == list.end())
        return;
    *it = entry;
    setEntries(list);
    save();
}

void DictionaryService::installPack(const QString& name)
{
    const QString path = m_packDirectory + QLatin1Char('/') + name + QLatin1String(".json");
    // The || short-circuits, so the path is probed only for a valid name; a bad name and a missing
    // file give the same message.
    if (!isValidPackName(name) || !QFileInfo(path).isFile()) {
        console::line(component, QStringLiteral("Pack not found: "), name);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        console::line(component, QStringLiteral("Failed to read pack: "), name);
        return;
    }
    const QByteArray bytes = file.readAll();
    // Checked after readAll so that a read failing midway is not decoded as a shortened pack.
    if (file.error() != QFileDevice::NoError) {
        console::line(component, QStringLiteral("Failed to read pack: "), name);
        return;
    }
    // A pack that fails to decode adds nothing at all.
    const auto items = DictionaryCoding::decodePack(bytes);
    if (!items) {
        console::line(component, QStringLiteral("Failed to decode pack: "), name);
        return;
    }
    const QDateTime time = now();
    QList<DictionaryEntry> list = entries();
    for (const PackItem& item : *items) {
        DictionaryEntry e = DictionaryEntry::make(item.fromText, item.toText, time);
        // The domainPack tag is what installedPacks() collects.
        e.domainPack = name;
        list.append(e);
    }
    setEntries(list);
    save();
}

QStringList DictionaryService::installedPacks() const
{
    QStringList packs;
    QSet<QString> seen;
    // The set drops repeats, and the list keeps the order in which each pack first appears.
    for (const DictionaryEntry& e : entries())
        if (e.domainPack && !seen.contains(*e.domainPack)) {
            seen.insert(*e.domainPack);
            packs.append(*e.domainPack);
        }
    return packs;
}

QString DictionaryService::applyCorrections(const QString& text, const QString& language) const
{
    // Works on a snapshot, so the lock is not held while the expressions run.
    return applyCorrections(entries(), text, language);
}

QString DictionaryService::applyCorrections(const QList<DictionaryEntry>& entries, const QString& text,
                                            const QString& language)
{
    struct Candidate {
        const DictionaryEntry* entry;
        int length;
    };
    QList<Candidate> candidates;
    for (const DictionaryEntry& e : entries) {
        if (!e.isEnabled)
            continue;
        // An entry with a language is used only when the caller passes exactly the same string
        // (case-sensitive); entries without one are always used.
        if (e.language && (language.isEmpty() || *e.language != language))
            continue;
        // An empty fromText would match the empty text at every word
        // boundary and sprinkle toText through the transcript.
        if (e.fromText.isEmpty())
            continue;
        // The pointer stays valid because entries is not changed during the call.
        candidates.append({&e, characterCount(e.fromText)});
    }
    // Descending grapheme count, with equal lengths kept in list order. "new york city" (13) runs
    // before "new york" (8), so the longer phrase is replaced whole. Later passes see earlier
    // replacements, so a shorter entry can match inside a toText.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length > b.length; });

    QString result = text;
    for (const Candidate& c : candidates) {
        // A fresh expression is compiled for every entry on every call.
        const QRegularExpression re(correctionPattern(c.entry->fromText),
                                    QRegularExpression::CaseInsensitiveOption
                                        | QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid())
            continue;
        result = replaceAll(result, re, c.entry->toText);
    }
    return result;
}
