/*
 * Stores every user setting as one record and turns it to and from compact JSON. Core fields
 * reject the whole document on a bad value, while the additional fields only fall back to their
 * defaults. UserPreferences loads the record from its store entry once, in its constructor. Each
 * setter goes through assign, which changes the field, restarts a single-shot save timer and emits
 * the field's signal and then changed(). The pending write happens when the timer fires, on flush
 * at quit, or in the destructor. A document that cannot be read is set aside and described in
 * loadProblem.
 */
#include "settings/UserPreferences.h"

#include "core/Shared.h"
#include "settings/JsonCoding.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace {
// These are the keys of the stored JSON object. Renaming one makes existing documents lose that
// field, because an absent key falls back to the default.
const QString kSelectedLanguage = QStringLiteral("selectedLanguage");
const QString kOutputLanguage = QStringLiteral("outputLanguage");
const QString kActiveModelSize = QStringLiteral("activeModelSize");
const QString kLongPressThresholdMs = QStringLiteral("longPressThresholdMs");
const QString kSelectedFormatId = QStringLiteral("selectedFormatId");
const QString kPasteboardThreshold = QStringLiteral("pasteboardThreshold");
const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kDictionaryEnabled = QStringLiteral("dictionaryEnabled");
const QString kChordsEnabled = QStringLiteral("chordsEnabled");
const QString kChordShortcuts = QStringLiteral("chordShortcuts");
const QString kModelDownloadBaseUrl = QStringLiteral("modelDownloadBaseUrl");
const QString kFormattingServiceUrl = QStringLiteral("formattingServiceUrl");
const QString kAudioInputDevice = QStringLiteral("audioInputDevice");
const QString kSignInProviderUrl = QStringLiteral("signInProviderUrl");
const QString kSignInClientId = QStringLiteral("signInClientId");
const QString kTerminalWindowClasses = QStringLiteral("terminalWindowClasses");
const QString kModelVariant = QStringLiteral("modelVariant");
const QString kFormattingProvider = QStringLiteral("formattingProvider");
const QString kLocalFormattingModel = QStringLiteral("localFormattingModel");
const QString kOpenAIBaseUrl = QStringLiteral("openAIBaseUrl");
const QString kOpenAIModel = QStringLiteral("openAIModel");
const QString kPasteOnlyWhereStarted = QStringLiteral("pasteOnlyWhereStarted");

// Null counts as absent, so {"outputLanguage": null} keeps the default "en".
bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

// Each reader leaves the field at its default when the key is absent and
// returns false when the key holds something it cannot take.
bool readString(const QJsonObject& o, const QString& key, QString& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readInt(const QJsonObject& o, const QString& key, int& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    // decodeInt decides which JSON values count as ints. When it refuses one, the key is rejected,
    // and for a core field that rejects the whole document.
    const auto i = JsonCoding::decodeInt(v);
    if (!i)
        return false;
    out = *i;
    return true;
}

bool readBool(const QJsonObject& o, const QString& key, bool& out)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// The optional additions: a wrong value resets only that field.
void readExtraStringList(const QJsonObject& o, const QString& key, QStringList& out)
{
    // A non-array keeps the field, and so does an array with any non-string item. For example,
    // ["xterm", 3] keeps the built-in list rather than "xterm" alone.
    const QJsonValue v = o.value(key);
    if (absent(v) || !v.isArray())
        return;
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return;
        list << item.toString();
    }
    out = list;
}

void readExtraBool(const QJsonObject& o, const QString& key, bool& out)
{
    // The false result from readBool is dropped here, so a wrong type only leaves the field at
    // what it held instead of failing the record.
    bool value = out;
    if (readBool(o, key, value))
        out = value;
}

void readExtraString(const QJsonObject& o, const QString& key, QString& out)
{
    QString value = out;
    if (readString(o, key, value))
        out = value;
}

void readExtraVariant(const QJsonObject& o, const QString& key, ModelVariantChoice& out)
{
    QString raw;
    // A missing, empty or wrong-typed value keeps the default, and so does a raw value that
    // choiceFromRawValue does not recognise.
    if (!readString(o, key, raw) || raw.isEmpty())
        return;
    if (const auto choice = ModelVariants::choiceFromRawValue(raw))
        out = *choice;
}
}  // namespace

// Writes every field, but selectedFormatId, terminalWindowClasses and pasteOnlyWhereStarted only
// in the cases below. fromJson reads each omitted key back as the value it stood for.
QJsonObject PreferencesRecord::toJson() const
{
    // The array is written even when empty. An empty array reads back as no shortcuts, not as the
    // defaults.
    QJsonArray chords;
    for (const ChordShortcut& c : chordShortcuts)
        chords.append(c.toJson());
    QJsonObject o{
        {kSelectedLanguage, selectedLanguage},
        {kOutputLanguage, outputLanguage},
        {kActiveModelSize, ModelSizes::rawValue(activeModelSize)},
        {kLongPressThresholdMs, longPressThresholdMs},
        {kPasteboardThreshold, pasteboardThreshold},
        {kHasCompletedOnboarding, hasCompletedOnboarding},
        {kDictionaryEnabled, dictionaryEnabled},
        {kChordsEnabled, chordsEnabled},
        {kChordShortcuts, chords},
        {kModelDownloadBaseUrl, modelDownloadBaseUrl},
        {kFormattingServiceUrl, formattingServiceUrl},
        {kAudioInputDevice, audioInputDevice},
        {kSignInProviderUrl, signInProviderUrl},
        {kSignInClientId, signInClientId},
        {kModelVariant, ModelVariants::rawValue(modelVariant)},
        {kFormattingProvider, formattingProvider},
        {kLocalFormattingModel, localFormattingModel},
        {kOpenAIBaseUrl, openAIBaseUrl},
        {kOpenAIModel, openAIModel},
    };
    // No id means the default template, so the key is left out rather than written as null.
    if (selectedFormatId)
        o.insert(kSelectedFormatId, JsonCoding::encodeUuid(*selectedFormatId));
    // Stored only once the user changed it, so a longer built-in list reaches
    // everyone else.
    if (terminalWindowClasses != ChordActions::defaultTerminalWindowClasses())
        o.insert(kTerminalWindowClasses, QJsonArray::fromStringList(terminalWindowClasses));
    // Likewise only when switched off: older documents stay byte for byte.
    if (!pasteOnlyWhereStarted)
        o.insert(kPasteOnlyWhereStarted, false);
    return o;
}

QByteArray PreferencesRecord::encode() const
{
    return JsonCoding::compact(toJson());
}

std::optional<PreferencesRecord> PreferencesRecord::fromJson(const QJsonObject& o)
{
    // r starts with every default, so each reader below only overwrites what the document holds.
    PreferencesRecord r;
    // These are evaluated left to right, and the first core key of the wrong type ends reading.
    // For example, {"chordsEnabled": 1} makes the caller get nothing, even if every other key is
    // fine.
    if (!readString(o, kSelectedLanguage, r.selectedLanguage) || !readString(o, kOutputLanguage, r.outputLanguage)
        || !readInt(o, kLongPressThresholdMs, r.longPressThresholdMs)
        || !readInt(o, kPasteboardThreshold, r.pasteboardThreshold)
        || !readBool(o, kHasCompletedOnboarding, r.hasCompletedOnboarding)
        || !readBool(o, kDictionaryEnabled, r.dictionaryEnabled) || !readBool(o, kChordsEnabled, r.chordsEnabled))
        return std::nullopt;

    // Checked apart from the readers because the value must also name a known size. A string that
    // fromRawValue does not recognise rejects the document, just like a wrong type.
    const QJsonValue size = o.value(kActiveModelSize);
    if (!absent(size)) {
        if (!size.isString())
            return std::nullopt;
        const auto s = ModelSizes::fromRawValue(size.toString());
        if (!s)
            return std::nullopt;
        r.activeModelSize = *s;
    }

    // decodeUuid judges both type and format, and any value it refuses rejects the document.
    const QJsonValue format = o.value(kSelectedFormatId);
    if (!absent(format)) {
        const auto id = JsonCoding::decodeUuid(format);
        if (!id)
            return std::nullopt;
        r.selectedFormatId = *id;
    }

    const QJsonValue chords = o.value(kChordShortcuts);
    if (!absent(chords)) {
        if (!chords.isArray())
            return std::nullopt;
        // Cleared first so the stored list replaces the defaults instead of adding to them. One
        // malformed binding rejects the whole document, not just that chord.
        r.chordShortcuts.clear();
        for (const QJsonValue& item : chords.toArray()) {
            const auto c = ChordShortcut::fromJson(item);
            if (!c)
                return std::nullopt;
            r.chordShortcuts.append(*c);
        }
    }

    // The additional fields never fail the record; each keeps its default when its value is
    // unusable.
    readExtraString(o, kModelDownloadBaseUrl, r.modelDownloadBaseUrl);
    readExtraString(o, kFormattingServiceUrl, r.formattingServiceUrl);
    readExtraString(o, kAudioInputDevice, r.audioInputDevice);
    readExtraString(o, kSignInProviderUrl, r.signInProviderUrl);
    readExtraString(o, kSignInClientId, r.signInClientId);
    readExtraVariant(o, kModelVariant, r.modelVariant);
    readExtraStringList(o, kTerminalWindowClasses, r.terminalWindowClasses);
    readExtraString(o, kFormattingProvider, r.formattingProvider);
    readExtraString(o, kLocalFormattingModel, r.localFormattingModel);
    readExtraString(o, kOpenAIBaseUrl, r.openAIBaseUrl);
    readExtraString(o, kOpenAIModel, r.openAIModel);
    readExtraBool(o, kPasteOnlyWhereStarted, r.pasteOnlyWhereStarted);
    return r;
}

std::optional<PreferencesRecord> PreferencesRecord::decode(const QByteArray& json)
{
    // A parse error, or a top-level array or scalar, gives nothing, and load then treats the bytes
    // as damaged.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return fromJson(doc.object());
}

UserPreferences::UserPreferences() : UserPreferences(KeyValueStore::shared(), qtTimerFactory()) {}

UserPreferences::UserPreferences(KeyValueStore& store, TimerFactory timers, QObject* parent)
    : QObject(parent), m_document(store, StoreKeys::userPreferences, QStringLiteral("UserPreferences"))
{
    // An empty factory falls back to Qt timers, so callers may pass one without breaking
    // construction.
    if (!timers)
        timers = qtTimerFactory();
    // load sets m_record directly instead of going through assign, so reading the store schedules
    // no save and emits no signals.
    load();
    // The save callback runs on this object's thread and dies with it, so it
    // never outlives the record.
    m_saveTimer = timers(this, [this] { save(); });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A parentless object made on another thread is moved to the main thread, so its timer and
        // slots run there. An object with a parent stays with its parent, because Qt does not move
        // a child on its own.
        if (!parent && thread() != app->thread())
            moveToThread(app->thread());
        // aboutToQuit writes a pending change before the event loop stops.
        connect(app, &QCoreApplication::aboutToQuit, this, &UserPreferences::flush);
    }
}

UserPreferences::~UserPreferences()
{
    // Also writes a pending change for instances destroyed without aboutToQuit ever being emitted.
    flush();
}

UserPreferences& UserPreferences::shared()
{
    return sharedInstance<UserPreferences>();
}

void UserPreferences::load()
{
    // read gives nothing when our key holds no bytes. The store's unreadable flag then tells a
    // first run apart from a damaged file.
    const std::optional<QByteArray> bytes = m_document.read();
    if (!bytes) {
        // No preferences in a file that has content but none of ours: the
        // file is damaged, not new.
        if (m_document.store().isUnreadable())
            reportUnreadable();
        return;
    }
    // A decodable document replaces the whole default record at once. No signal is needed because
    // this runs inside the constructor, before anyone can connect.
    if (const auto record = PreferencesRecord::decode(*bytes)) {
        m_record = *record;
        return;
    }
    // The bytes go under "<key>.unreadable" at the next save.
    m_document.markUnreadable(*bytes);
    reportUnreadable();
}

void UserPreferences::reportUnreadable()
{
    // The message ends with the clause returned by keepDamagedFile, which says where the old
    // settings went, followed by a full stop. Nothing in this class clears it afterwards.
    m_loadProblem = QStringLiteral("Your settings could not be read, so Wendra started with its default settings "
                                   "and runs its setup again; ")
                    + m_document.keepDamagedFile() + QLatin1Char('.');
}

void UserPreferences::save()
{
    // Stopping the timer keeps a direct save from being followed by a second, identical write when
    // the debounce ends.
    if (m_saveTimer)
        m_saveTimer->stop();
    m_document.write(m_record.encode());
}

void UserPreferences::flush()
{
    // Writes only while the timer is still running, so quitting with no unsaved change leaves the
    // store untouched.
    if (hasPendingSave())
        save();
}

bool UserPreferences::hasPendingSave() const
{
    // Without a timer no change ever counts as pending, so flush never writes and only a direct
    // save stores the record.
    return m_saveTimer && m_saveTimer->isActive();
}

// Shared by every setter. An equal value returns early, so no save is scheduled and no signal
// fires. Otherwise the record changes first and the timer restarts, so five changes 30 ms apart
// lead to one write 100 ms after the last. The field's own signal comes before changed(), and
// slots already read the new value.
template <typename T>
void UserPreferences::assign(T PreferencesRecord::*field, const T& value, void (UserPreferences::*notify)())
{
    if (m_record.*field == value)
        return;
    m_record.*field = value;
    if (m_saveTimer)
        m_saveTimer->start(saveDelayMs);
    emit(this->*notify)();
    emit changed();
}

void UserPreferences::setSelectedLanguage(const QString& v)
{
    assign(&PreferencesRecord::selectedLanguage, v, &UserPreferences::selectedLanguageChanged);
}
void UserPreferences::setOutputLanguage(const QString& v)
{
    assign(&PreferencesRecord::outputLanguage, v, &UserPreferences::outputLanguageChanged);
}
void UserPreferences::setActiveModelSize(ModelSize v)
{
    assign(&PreferencesRecord::activeModelSize, v, &UserPreferences::activeModelSizeChanged);
}
void UserPreferences::setLongPressThresholdMs(int v)
{
    assign(&PreferencesRecord::longPressThresholdMs, v, &UserPreferences::longPressThresholdMsChanged);
}
// nullopt and an id compare unequal, so clearing the selection counts as a change and is saved.
void UserPreferences::setSelectedFormatId(const std::optional<QUuid>& v)
{
    assign(&PreferencesRecord::selectedFormatId, v, &UserPreferences::selectedFormatIdChanged);
}
void UserPreferences::setPasteboardThreshold(int v)
{
    assign(&PreferencesRecord::pasteboardThreshold, v, &UserPreferences::pasteboardThresholdChanged);
}
void UserPreferences::setHasCompletedOnboarding(bool v)
{
    assign(&PreferencesRecord::hasCompletedOnboarding, v, &UserPreferences::hasCompletedOnboardingChanged);
}
void UserPreferences::setDictionaryEnabled(bool v)
{
    assign(&PreferencesRecord::dictionaryEnabled, v, &UserPreferences::dictionaryEnabledChanged);
}
void UserPreferences::setChordsEnabled(bool v)
{
    assign(&PreferencesRecord::chordsEnabled, v, &UserPreferences::chordsEnabledChanged);
}
// Lists compare chord by chord, so reordering the same shortcuts is a change.
void UserPreferences::setChordShortcuts(const QList<ChordShortcut>& v)
{
    assign(&PreferencesRecord::chordShortcuts, v, &UserPreferences::chordShortcutsChanged);
}
void UserPreferences::setModelDownloadBaseUrl(const QString& v)
{
    assign(&PreferencesRecord::modelDownloadBaseUrl, v, &UserPreferences::modelDownloadBaseUrlChanged);
}
void UserPreferences::setFormattingServiceUrl(const QString& v)
{
    assign(&PreferencesRecord::formattingServiceUrl, v, &UserPreferences::formattingServiceUrlChanged);
}
void UserPreferences::setAudioInputDevice(const QString& v)
{
    assign(&PreferencesRecord::audioInputDevice, v, &UserPreferences::audioInputDeviceChanged);
}
void UserPreferences::setSignInProviderUrl(const QString& v)
{
    assign(&PreferencesRecord::signInProviderUrl, v, &UserPreferences::signInProviderUrlChanged);
}
void UserPreferences::setSignInClientId(const QString& v)
{
    assign(&PreferencesRecord::signInClientId, v, &UserPreferences::signInClientIdChanged);
}
// Setting the built-in list again leaves no key in the next saved document, so later changes to
// the built-in list apply again.
void UserPreferences::setTerminalWindowClasses(const QStringList& v)
{
    assign(&PreferencesRecord::terminalWindowClasses, v, &UserPreferences::terminalWindowClassesChanged);
}
void UserPreferences::setModelVariant(const ModelVariantChoice& v)
{
    assign(&PreferencesRecord::modelVariant, v, &UserPreferences::modelVariantChanged);
}
// These four setters share textFormattingChanged, so a listener cannot tell which field changed.
void UserPreferences::setFormattingProvider(const QString& v)
{
    assign(&PreferencesRecord::formattingProvider, v, &UserPreferences::textFormattingChanged);
}
void UserPreferences::setLocalFormattingModel(const QString& v)
{
    assign(&PreferencesRecord::localFormattingModel, v, &UserPreferences::textFormattingChanged);
}
void UserPreferences::setOpenAIBaseUrl(const QString& v)
{
    assign(&PreferencesRecord::openAIBaseUrl, v, &UserPreferences::textFormattingChanged);
}
void UserPreferences::setOpenAIModel(const QString& v)
{
    assign(&PreferencesRecord::openAIModel, v, &UserPreferences::textFormattingChanged);
}
void UserPreferences::setPasteOnlyWhereStarted(bool v)
{
    // Setting this back to true drops the key from the next saved document, because toJson writes
    // it only when it is false.
    assign(&PreferencesRecord::pasteOnlyWhereStarted, v, &UserPreferences::pasteOnlyWhereStartedChanged);
}
