#include "app/services/ServiceHooks.h"

#include "output/FormatTemplate.h"
#include "llm/TextFormatting.h"
#include "output/SyncService.h"
#include "output/TranscriptionHistoryManager.h"
#include "settings/UserPreferences.h"
#include "speech/dictionary/DictionaryService.h"
#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperKitService.h"

namespace ServiceHooks {

namespace {

TranscriptionOutcome transcribeOn(WhisperKitService& service, const std::vector<float>& samples,
                                  const TranscriptionRequest& request, const CancellationToken& cancel)
{
    DecodingOptions options;
    options.language = request.language.value_or(QString());
    options.prompt = request.prompt;
    options.fitAudioContext = request.fitWindow;
    options.cleanUp = request.cleaned;
    // A dictation is waited for: decoding again at higher temperatures fixes
    // a doubtful pass, but on a repeating phrase over long audio it cost tens
    // of seconds (measured: 39 s). Dictation keeps it for up to 10 s of audio,
    // where five more passes stay short; the whole-pass path always keeps it.
    options.temperatureFallback = !request.fitWindow || samples.size() <= 160000;
    try {
        if (!request.segments)
            return {service.transcribe(samples, options, cancel.flag()), {}, {}};
        // Live passes settle text word by word: one segment per word.
        options.wordTimes = true;
        options.temperatureFallback = false;
        TranscriptionOutcome outcome;
        outcome.segments = service.transcribeSegments(samples, options, cancel.flag());
        QString text;
        for (const SpeechSegment& s : outcome.segments)
            text += s.text;  // each word carries its leading space
        outcome.text = text.simplified();
        return outcome;
    } catch (const SpeechError& error) {
        return {std::nullopt, error.message(), {}};
    }
}

}  // namespace

TranscriptionOutcome transcribe(const std::vector<float>& samples, const TranscriptionRequest& request,
                                const CancellationToken& cancel)
{
    return transcribeOn(WhisperKitService::shared(), samples, request, cancel);
}

std::function<TranscriptionOutcome(const std::vector<float>&, const TranscriptionRequest&, const CancellationToken&)>
transcribeWith(WhisperKitService& service)
{
    return [&service](const std::vector<float>& samples, const TranscriptionRequest& request,
                      const CancellationToken& cancel) { return transcribeOn(service, samples, request, cancel); };
}

namespace {

FormattingResult format(const QString& text, const FormatTemplate& formatTemplate,
                        const std::optional<QString>& outputLanguage, const CancellationToken& cancel)
{
    return textformatting::format(text, formatTemplate, outputLanguage, cancel);
}

// The dictionary answers on any thread (from a copy of its entries).
QString correct(const QString& text, const std::optional<QString>& language)
{
    return DictionaryService::shared().applyCorrections(text, language.value_or(QString()));
}

// What a worker takes with it from the main thread: the dictionary's
// entries and the formatting provider as they are now.
using Correct = std::function<QString(const QString&, const std::optional<QString>&)>;
using Format = std::function<FormattingResult(const QString&, const FormatTemplate&, const std::optional<QString>&,
                                              const CancellationToken&)>;

Correct correctionsNow()
{
    return [entries = DictionaryService::shared().entries()](const QString& text, const std::optional<QString>& language) {
        return DictionaryService::applyCorrections(entries, text, language.value_or(QString()));
    };
}

Format formatterNow(const std::shared_ptr<const FormattingProvider>& provider)
{
    return [provider](const QString& text, const FormatTemplate& formatTemplate,
                      const std::optional<QString>& outputLanguage, const CancellationToken& cancel) {
        return textformatting::formatWith(provider.get(), text, formatTemplate, outputLanguage, cancel);
    };
}

// For a dictation's worker (main thread).
void holdForWorker(DictationHooks& worker, const DictationChoices& choices)
{
    if (choices.applyDictionary)
        worker.correct = correctionsNow();
    if (choices.formatTemplate && !choices.formatTemplate->systemPrompt.isEmpty())
        worker.format = formatterNow(textformatting::chosenNow());
}

// For a chord action's worker (main thread). Only an action that formats
// takes the provider (for a server, that reads its API key).
void holdForChordWorker(ChordHooks& worker, ChordAction action)
{
    if (action == ChordAction::dictionary) {
        worker.correctWithoutLanguage = [correct = correctionsNow()](const QString& text) {
            return correct(text, std::nullopt);
        };
        return;
    }
    if (action == ChordAction::transcribe)
        return;
    const std::shared_ptr<const FormattingProvider> provider = textformatting::chosenNow();
    worker.format = formatterNow(provider);
    worker.callClaude = [provider](const QString& prompt, const QString& text, const CancellationToken& cancel) {
        return textformatting::completeWith(provider.get(), prompt, text, cancel);
    };
}

}  // namespace

DictationHooks dictation()
{
    DictationHooks h;
    h.transcribe = transcribe;
    h.cleanUp = &WhisperKitService::cleanUpSpacing;
    h.correct = correct;
    h.format = format;
    h.holdForWorker = holdForWorker;
    h.selectedLanguage = [] { return UserPreferences::shared().selectedLanguage(); };
    h.outputLanguage = [] { return UserPreferences::shared().outputLanguage(); };
    h.selectedFormatId = [] { return UserPreferences::shared().selectedFormatId(); };
    h.templates = [] { return FormatTemplate::builtinTemplates() + SyncService::shared().formats(); };
    h.dictionaryEnabled = [] { return UserPreferences::shared().dictionaryEnabled(); };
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
        return textformatting::complete(prompt, text, cancel);
    };
    h.correctWithoutLanguage = [](const QString& text) { return correct(text, std::nullopt); };
    h.holdForWorker = holdForChordWorker;
    h.outputLanguage = [] { return UserPreferences::shared().outputLanguage(); };
    h.dictionaryEnabled = [] { return UserPreferences::shared().dictionaryEnabled(); };
    return h;
}

}  // namespace ServiceHooks
