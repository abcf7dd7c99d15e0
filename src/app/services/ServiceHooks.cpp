#include "app/services/ServiceHooks.h"

#include "app/MainThread.h"
#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"
#include "output/SyncService.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperKitService.h"

namespace ServiceHooks {

TranscriptionOutcome transcribe(const std::vector<float>& samples, const std::optional<QString>& language,
                                const CancellationToken& cancel)
{
    try {
        return {WhisperKitService::shared().transcribe(samples, language.value_or(QString()), cancel.flag()), {}};
    } catch (const SpeechError& error) {
        return {std::nullopt, error.message()};
    }
}

namespace {

FormattingResult format(const QString& text, const FormatTemplate& formatTemplate,
                        const std::optional<QString>& outputLanguage, const CancellationToken& cancel)
{
    return LlamaFormattingService::shared().format(text, formatTemplate, outputLanguage, cancel);
}

// The dictionary is a main-thread store; workers apply it there.
QString correct(const QString& text, const std::optional<QString>& language)
{
    return onMainThread([&] { return DictionaryService::shared().applyCorrections(text, language.value_or(QString())); });
}

}  // namespace

DictationHooks dictation()
{
    DictationHooks h;
    h.transcribe = transcribe;
    h.cleanUp = &WhisperKitService::cleanUpSpacing;
    h.correct = correct;
    h.format = format;
    h.selectedLanguage = [] { return UserPreferences::shared().selectedLanguage(); };
    h.outputLanguage = [] { return UserPreferences::shared().outputLanguage(); };
    h.selectedFormatId = [] { return UserPreferences::shared().selectedFormatId(); };
    h.templates = [] { return FormatTemplate::builtinTemplates() + SyncService::shared().formats(); };
    h.addHistory = [](const QString& text, const QString& formatName) {
        TranscriptionHistoryManager::shared().add(text, formatName);
    };
    return h;
}

ChordHooks chords()
{
    ChordHooks h;
    h.format = format;
    h.callClaude = [](const QString& prompt, const QString& text, const CancellationToken& cancel) {
        return LlamaFormattingService::shared().callClaude(prompt, text, cancel);
    };
    h.correctWithoutLanguage = [](const QString& text) { return correct(text, std::nullopt); };
    h.outputLanguage = [] { return UserPreferences::shared().outputLanguage(); };
    return h;
}

}  // namespace ServiceHooks
