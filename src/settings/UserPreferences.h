#pragma once

#include "settings/ChordShortcut.h"
#include "settings/KeyValueStore.h"
#include "settings/ModelSize.h"
#include "settings/ModelVariant.h"
#include "settings/SingleShotTimer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

// Every user setting as one plain record; the stored form of the preferences.
//
// JSON: one compact object whose keys are the field names. Each key may be
// missing (or null) and then takes the field's default. For the first ten
// fields a present key of the wrong type, an unknown model size or a
// malformed chord binding rejects the whole document. The later fields
// (model download URL and below) are optional additions: a wrong value there
// (an unknown model variant too) only resets that field, so documents stay
// readable across versions.
// Unknown keys are ignored.
struct PreferencesRecord {
    QString selectedLanguage = QStringLiteral("auto");
    QString outputLanguage = QStringLiteral("en");
    ModelSize activeModelSize = ModelSize::small;
    int longPressThresholdMs = 500;
    std::optional<QUuid> selectedFormatId;  // none: the default template "Raw"
    int pasteboardThreshold = 200;
    bool hasCompletedOnboarding = false;
    bool dictionaryEnabled = true;
    bool chordsEnabled = true;
    QList<ChordShortcut> chordShortcuts = ChordShortcut::defaults();

    // Base URL that model files are downloaded from.
    QString modelDownloadBaseUrl = ModelSizes::defaultDownloadBaseUrl();
    // Base URL of the formatting service; empty: not configured.
    QString formattingServiceUrl;
    // Audio source to record from; empty: the sound server's default source.
    QString audioInputDevice;
    // Account sign-in provider and client id; empty: not configured.
    QString signInProviderUrl;
    QString signInClientId;
    // Weights to run for the active size: "auto" (the faster of the
    // variants as accurate as the published file, timed on this processor),
    // "f16" (the published file) or a variant quantized on this machine
    // ("q8_0", "q5_1"). Versions before "auto" always stored "f16", which
    // still means f16: a stored choice is kept.
    ModelVariantChoice modelVariant;
    // Window classes (X11 WM_CLASS, either name, any case) of terminals: in
    // them plain Ctrl+C interrupts a program, so only Ctrl+Shift+C starts a
    // chord. Stored only when it differs from the built-in list.
    QStringList terminalWindowClasses = ChordActions::defaultTerminalWindowClasses();
    // Text formatting: who does it ("auto": the model on this computer once
    // one is present, else the formatting service when its address is set;
    // "local", "service", "openai"), the GGUF file of the model on this
    // computer (empty: none chosen), and the OpenAI-compatible server's base
    // address and model name. Its API key is kept in the secret store, never here.
    QString formattingProvider = QStringLiteral("auto");
    QString localFormattingModel;
    QString openAIBaseUrl;
    QString openAIModel;
    // A dictation is pasted only into the window that had the keyboard when
    // the key went down; elsewhere it is left on the clipboard. Off: pasted
    // wherever the keyboard is when the text is ready. Stored only when off.
    bool pasteOnlyWhereStarted = true;

    bool operator==(const PreferencesRecord&) const = default;

    QJsonObject toJson() const;
    QByteArray encode() const;  // compact UTF-8 JSON
    static std::optional<PreferencesRecord> fromJson(const QJsonObject& object);
    static std::optional<PreferencesRecord> decode(const QByteArray& json);
};

// The user's preferences: one shared, observable record on the main thread,
// loaded from the store under "com.wendra.userPreferences" on first use and
// saved automatically 100 ms after the last of a burst of changes. A change
// still waiting for its save is written when the application quits (and when
// the object is destroyed), so quitting right after a change loses nothing.
//
// Each field has a getter named as the field, a setter setX and a signal
// xChanged(); changed() follows every change of any field. Setting a field to
// its current value changes nothing and notifies nobody.
class UserPreferences : public QObject {
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 100;

    UserPreferences();  // the user's store, Qt timers
    UserPreferences(KeyValueStore& store, TimerFactory timers, QObject* parent = nullptr);
    ~UserPreferences() override;

    static UserPreferences& shared();

    QString selectedLanguage() const { return m_record.selectedLanguage; }
    QString outputLanguage() const { return m_record.outputLanguage; }
    ModelSize activeModelSize() const { return m_record.activeModelSize; }
    int longPressThresholdMs() const { return m_record.longPressThresholdMs; }
    std::optional<QUuid> selectedFormatId() const { return m_record.selectedFormatId; }
    int pasteboardThreshold() const { return m_record.pasteboardThreshold; }
    bool hasCompletedOnboarding() const { return m_record.hasCompletedOnboarding; }
    bool dictionaryEnabled() const { return m_record.dictionaryEnabled; }
    bool chordsEnabled() const { return m_record.chordsEnabled; }
    QList<ChordShortcut> chordShortcuts() const { return m_record.chordShortcuts; }
    QString modelDownloadBaseUrl() const { return m_record.modelDownloadBaseUrl; }
    QString formattingServiceUrl() const { return m_record.formattingServiceUrl; }
    QString audioInputDevice() const { return m_record.audioInputDevice; }
    QString signInProviderUrl() const { return m_record.signInProviderUrl; }
    QString signInClientId() const { return m_record.signInClientId; }
    QStringList terminalWindowClasses() const { return m_record.terminalWindowClasses; }
    ModelVariantChoice modelVariant() const { return m_record.modelVariant; }
    QString formattingProvider() const { return m_record.formattingProvider; }
    QString localFormattingModel() const { return m_record.localFormattingModel; }
    QString openAIBaseUrl() const { return m_record.openAIBaseUrl; }
    QString openAIModel() const { return m_record.openAIModel; }
    bool pasteOnlyWhereStarted() const { return m_record.pasteOnlyWhereStarted; }

    void setSelectedLanguage(const QString& value);
    void setOutputLanguage(const QString& value);
    void setActiveModelSize(ModelSize value);
    void setLongPressThresholdMs(int value);
    void setSelectedFormatId(const std::optional<QUuid>& value);
    void setPasteboardThreshold(int value);
    void setHasCompletedOnboarding(bool value);
    void setDictionaryEnabled(bool value);
    void setChordsEnabled(bool value);
    void setChordShortcuts(const QList<ChordShortcut>& value);
    void setModelDownloadBaseUrl(const QString& value);
    void setFormattingServiceUrl(const QString& value);
    void setAudioInputDevice(const QString& value);
    void setSignInProviderUrl(const QString& value);
    void setSignInClientId(const QString& value);
    void setTerminalWindowClasses(const QStringList& value);
    void setModelVariant(const ModelVariantChoice& value);
    // Each notifies textFormattingChanged().
    void setFormattingProvider(const QString& value);
    void setLocalFormattingModel(const QString& value);
    void setOpenAIBaseUrl(const QString& value);
    void setOpenAIModel(const QString& value);
    void setPasteOnlyWhereStarted(bool value);

    // Set when the stored preferences could not be read and the defaults
    // are used instead (setup runs again): what happened and where the old
    // settings are kept, in the user's words.
    std::optional<QString> loadProblem() const { return m_loadProblem; }

    // A copy of every field, for work that runs off the main thread.
    PreferencesRecord record() const { return m_record; }

    // Encodes the whole record and writes it now.
    void save();
    // Writes a change that is still waiting for its debounced save.
    void flush();
    bool hasPendingSave() const;

signals:
    void selectedLanguageChanged();
    void outputLanguageChanged();
    void activeModelSizeChanged();
    void longPressThresholdMsChanged();
    void selectedFormatIdChanged();
    void pasteboardThresholdChanged();
    void hasCompletedOnboardingChanged();
    void dictionaryEnabledChanged();
    void chordsEnabledChanged();
    void chordShortcutsChanged();
    void modelDownloadBaseUrlChanged();
    void formattingServiceUrlChanged();
    void audioInputDeviceChanged();
    void signInProviderUrlChanged();
    void signInClientIdChanged();
    void terminalWindowClassesChanged();
    void modelVariantChanged();
    void textFormattingChanged();
    void pasteOnlyWhereStartedChanged();
    void changed();

private:
    template <typename T>
    void assign(T PreferencesRecord::*field, const T& value, void (UserPreferences::*notify)());
    void load();
    void reportUnreadable();

    StoredDocument m_document;
    PreferencesRecord m_record;
    std::optional<QString> m_loadProblem;
    std::unique_ptr<SingleShotTimer> m_saveTimer;
};
