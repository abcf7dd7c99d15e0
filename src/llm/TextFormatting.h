#pragma once

#include "output/FormattingProvider.h"

#include <QString>
#include <memory>
#include <optional>

struct PreferencesRecord;
class LocalFormattingProvider;
class LlamaFormattingService;
class ChatCompletionsClient;

// Which provider formats text, from the settings (formattingProvider,
// localFormattingModel, formattingServiceUrl, openAIBaseUrl, openAIModel; the
// API key from ApiKeyStore):
//   "local"   the language model on this computer
//   "service" the formatting service (POST <address>/api/format)
//   "openai"  an OpenAI-compatible server (<address>/chat/completions)
//   "auto"    (default) the model on this computer once one is present (the
//             chosen file, else a downloaded recommended model), else the
//             formatting service when its address is set, else the
//             OpenAI-compatible server when its address is set.
namespace textformatting {

enum class Choice { automatic, local, service, openai };

Choice choiceFrom(const QString& raw);  // unknown: automatic
QString rawValue(Choice choice);
QString displayName(Choice choice);

// The GGUF file the model on this computer runs: the chosen file, else the
// first downloaded recommended model; empty when there is none.
QString localModelPath(const PreferencesRecord& settings);

// The provider "auto" and the others stand for now; nothing when "auto"
// finds none set up.
std::optional<Choice> resolve(const PreferencesRecord& settings);

// What Settings shows: "Text formatting: On this computer (qwen2.5…gguf)",
// "Text formatting: not set up".
QString caption(const PreferencesRecord& settings);

// The message when no provider is usable: nothing was sent anywhere.
FormattingError notSetUp();

// The shared providers; each reads the settings on the main thread at every call.
LocalFormattingProvider& local();
LlamaFormattingService& service();
ChatCompletionsClient& openai();

// The provider to use now (any thread), or nothing.
const FormattingProvider* active();

// The provider the settings choose now, held to them: it reads nothing
// later, so a worker calls it without waiting for the main thread (a local
// model keeps the shared model loaded). The API key is read here when the
// choice is the OpenAI-compatible server. Nothing when none is set up.
// Main thread.
std::shared_ptr<const FormattingProvider> chosen(const PreferencesRecord& settings);
std::shared_ptr<const FormattingProvider> chosenNow();  // from the current settings

// format through a provider taken with chosen(); with none, the notSetUp()
// error. An empty template prompt returns the transcript (any thread).
FormattingResult formatWith(const FormattingProvider* provider, const QString& transcript,
                            const FormatTemplate& formatTemplate, const std::optional<QString>& outputLanguage,
                            const CancellationToken& cancel = {});

// The direct call through a provider taken with chosen(); with none, the
// notSetUp() error (any thread).
FormattingResult completeWith(const FormattingProvider* provider, const QString& systemPrompt,
                              const QString& userMessage, const CancellationToken& cancel = {});

// format / the direct call through whichever provider is chosen; with none
// usable, the notSetUp() error (any thread).
FormattingResult format(const QString& transcript, const FormatTemplate& formatTemplate,
                        const std::optional<QString>& outputLanguage, const CancellationToken& cancel = {});
FormattingResult complete(const QString& systemPrompt, const QString& userMessage, const CancellationToken& cancel = {});

}  // namespace textformatting
