/*
 * Picks which formatting provider handles text from the preferences and sends format and
 * direct-completion calls to it. resolve turns the stored choice into a concrete one; for "auto"
 * it tries the local model, then the service, then the OpenAI-compatible server, taking the first
 * whose check reports no problem. active() resolves from the current settings on every call and
 * returns one of three process-wide instances that read the settings again on the main thread.
 * chosen() instead builds a provider that keeps the path, address or key it was given and reads no
 * settings afterwards. caption() builds the settings text from the same resolution.
 */
#include "llm/TextFormatting.h"

#include "core/MainThread.h"
#include "llm/ApiKeyStore.h"
#include "llm/LocalFormattingProvider.h"
#include "llm/LocalModelCatalog.h"
#include "output/ChatCompletionsClient.h"
#include "output/FormatTemplate.h"
#include "output/LlamaFormattingService.h"
#include "settings/UserPreferences.h"

#include <QFileInfo>

namespace textformatting {

namespace {

// Reads the record on the main thread, which lets worker threads ask for the current settings.
PreferencesRecord currentSettings()
{
    return onMainThread([] { return UserPreferences::shared().record(); });
}

}  // namespace

// Matching is exact and case-sensitive, so "Local", "auto", an empty string or any other value
// gives automatic.
Choice choiceFrom(const QString& raw)
{
    if (raw == QLatin1String("local"))
        return Choice::local;
    if (raw == QLatin1String("service"))
        return Choice::service;
    if (raw == QLatin1String("openai"))
        return Choice::openai;
    return Choice::automatic;
}

// automatic leaves the switch and returns "auto", so rawValue(choiceFrom("xyz")) is "auto".
QString rawValue(Choice choice)
{
    switch (choice) {
    case Choice::local: return QStringLiteral("local");
    case Choice::service: return QStringLiteral("service");
    case Choice::openai: return QStringLiteral("openai");
    case Choice::automatic: break;
    }
    return QStringLiteral("auto");
}

QString displayName(Choice choice)
{
    switch (choice) {
    case Choice::local: return QStringLiteral("On this computer");
    case Choice::service: return QStringLiteral("Formatting service");
    case Choice::openai: return QStringLiteral("OpenAI-compatible server");
    case Choice::automatic: break;
    }
    return QStringLiteral("Automatic");
}

// A chosen path wins even when its file is missing or invalid, because nothing is checked here.
// Otherwise the first downloaded model in list order is used.
QString localModelPath(const PreferencesRecord& settings)
{
    if (!settings.localFormattingModel.trimmed().isEmpty())
        return settings.localFormattingModel.trimmed();
    for (const RecommendedLanguageModel& m : localmodels::recommended())
        if (localmodels::isDownloaded(m))
            return localmodels::pathFor(m);
    return {};
}

// Each check returns an optional problem, so an empty optional means ready. An explicit choice is
// returned without any check. Example: "auto" with no local model and a usable service address
// resolves to service.
std::optional<Choice> resolve(const PreferencesRecord& settings)
{
    const Choice choice = choiceFrom(settings.formattingProvider);
    if (choice != Choice::automatic)
        return choice;
    if (!LocalFormattingProvider::checkModelPath(localModelPath(settings)))
        return Choice::local;
    if (!LlamaFormattingService::checkBaseAddress(settings.formattingServiceUrl))
        return Choice::service;
    if (!ChatCompletionsClient::checkBaseAddress(settings.openAIBaseUrl))
        return Choice::openai;
    return std::nullopt;
}

QString caption(const PreferencesRecord& settings)
{
    // Because an explicit choice skips the checks in resolve, its check is run here, and any
    // problem adds the " — not ready" suffix.
    const std::optional<Choice> choice = resolve(settings);
    if (!choice)
        return QStringLiteral("Text formatting: not set up (dictations are inserted as spoken)");
    QString detail;
    std::optional<FormattingError> problem;
    switch (*choice) {
    case Choice::local:
        detail = QFileInfo(localModelPath(settings)).fileName();
        problem = LocalFormattingProvider::checkModelPath(localModelPath(settings));
        break;
    case Choice::service:
        detail = settings.formattingServiceUrl.trimmed();
        problem = LlamaFormattingService::checkBaseAddress(settings.formattingServiceUrl);
        break;
    case Choice::openai:
        detail = settings.openAIBaseUrl.trimmed();
        // The model name is appended only when one is set, for example "address, model".
        if (!settings.openAIModel.trimmed().isEmpty())
            detail += QStringLiteral(", ") + settings.openAIModel.trimmed();
        problem = ChatCompletionsClient::checkBaseAddress(settings.openAIBaseUrl);
        break;
    case Choice::automatic:
        break;
    }
    QString text = QStringLiteral("Text formatting: ") + displayName(*choice);
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    if (problem)
        text += QStringLiteral(" \u2014 not ready");
    return text;
}

FormattingError notSetUp()
{
    return FormattingError::notSetUp();
}

// A heap instance that is never deleted, so no destructor runs at exit. Its lambda looks up the
// model path again on every call.
LocalFormattingProvider& local()
{
    static LocalFormattingProvider* const instance =
        new LocalFormattingProvider([] { return localModelPath(currentSettings()); });
    return *instance;
}

LlamaFormattingService& service()
{
    return LlamaFormattingService::shared();
}

ChatCompletionsClient& openai()
{
    static ChatCompletionsClient* const instance = new ChatCompletionsClient(
        [] {
            const PreferencesRecord r = currentSettings();
            return ChatCompletionsClient::Config{r.openAIBaseUrl, r.openAIModel};
        },
        [] {
            // The secret store is asked once, on the main thread, when a key is first needed.
            return onMainThread([] {
                ApiKeyStore::shared().load();
                return ApiKeyStore::shared().key();
            });
        });
    return *instance;
}

const FormattingProvider* active()
{
    // Resolved on every call, so a settings change takes effect at the next format without any
    // restart.
    const std::optional<Choice> choice = resolve(currentSettings());
    if (!choice)
        return nullptr;
    switch (*choice) {
    case Choice::local: return &local();
    case Choice::service: return &service();
    case Choice::openai: return &openai();
    case Choice::automatic: break;
    }
    return nullptr;
}

namespace {

// The shared model on this computer, with the file named when it was chosen.
class HeldLocalProvider : public FormattingProvider {
public:
    // Keeps the path given at construction and uses the shared local() instance, with its loaded
    // model, for the work. A later change to the preference therefore does not redirect this
    // provider.
    explicit HeldLocalProvider(QString path) : m_path(std::move(path)) {}
    QString displayName() const override { return local().displayName(); }
    // Checks the held path, not the current settings.
    std::optional<FormattingError> setupProblem() const override { return LocalFormattingProvider::checkModelPath(m_path); }
    FormattingResult complete(const QString& systemPrompt, const QString& userMessage,
                              const CancellationToken& cancel) const override
    {
        return local().completeWith(m_path, systemPrompt, userMessage, cancel);
    }

private:
    QString m_path;
};

}  // namespace

std::shared_ptr<const FormattingProvider> chosen(const PreferencesRecord& settings)
{
    const std::optional<Choice> choice = resolve(settings);
    if (!choice)
        return nullptr;
    switch (*choice) {
    case Choice::local: return std::make_shared<HeldLocalProvider>(localModelPath(settings));
    case Choice::service: {
        // The address is copied into the lambda, so later edits to the settings are not seen.
        const QString base = settings.formattingServiceUrl;
        return std::make_shared<LlamaFormattingService>([base] { return base; });
    }
    case Choice::openai: {
        // The key is read once, now, and captured by value. A key changed afterwards reaches only
        // providers made by a later chosen().
        ApiKeyStore::shared().load();
        const QString key = ApiKeyStore::shared().key();
        const ChatCompletionsClient::Config config{settings.openAIBaseUrl, settings.openAIModel};
        return std::make_shared<ChatCompletionsClient>([config] { return config; }, [key] { return key; });
    }
    case Choice::automatic: break;
    }
    return nullptr;
}

std::shared_ptr<const FormattingProvider> chosenNow()
{
    // Reads the preferences directly, not through onMainThread, which is why this must be called
    // on the main thread.
    return chosen(UserPreferences::shared().record());
}

FormattingResult formatWith(const FormattingProvider* provider, const QString& transcript,
                            const FormatTemplate& formatTemplate, const std::optional<QString>& outputLanguage,
                            const CancellationToken& cancel)
{
    // An empty prompt returns the transcript before the provider is checked, so even a null
    // provider gives the text back with no error.
    if (formatTemplate.systemPrompt.isEmpty())
        return {transcript, {}};
    if (!provider)
        return {std::nullopt, notSetUp()};
    return provider->format(transcript, formatTemplate, outputLanguage, cancel);
}

FormattingResult completeWith(const FormattingProvider* provider, const QString& systemPrompt,
                              const QString& userMessage, const CancellationToken& cancel)
{
    if (!provider)
        return {std::nullopt, notSetUp()};
    return provider->complete(systemPrompt, userMessage, cancel);
}

FormattingResult format(const QString& transcript, const FormatTemplate& formatTemplate,
                        const std::optional<QString>& outputLanguage, const CancellationToken& cancel)
{
    // The same shortcut as formatWith, taken before active() so the settings are not read at all.
    if (formatTemplate.systemPrompt.isEmpty())
        return {transcript, {}};
    const FormattingProvider* provider = active();
    if (!provider)
        return {std::nullopt, notSetUp()};
    return provider->format(transcript, formatTemplate, outputLanguage, cancel);
}

FormattingResult complete(const QString& systemPrompt, const QString& userMessage, const CancellationToken& cancel)
{
    // Unlike format, there is no empty-prompt shortcut here: an empty system prompt still goes to
    // the provider.
    const FormattingProvider* provider = active();
    if (!provider)
        return {std::nullopt, notSetUp()};
    return provider->complete(systemPrompt, userMessage, cancel);
}

}  // namespace textformatting
