/*
 * Formats text with a local GGUF model that is loaded once and shared between calls, taking turns
 * so that only one generation runs at a time. runWith checks the path, waits for its turn, then
 * reuses the cached model or loads a new one. A load passes the gguf check and, for files that are
 * not recommended downloads, a trial in a child process. Loading uses a fresh token that both the
 * caller's cancellation and unload() can trigger. m_unloads lets unload() keep a load that was
 * already under way from being cached.
 */
#include "llm/LocalFormattingProvider.h"

#include "llm/GgufFile.h"
#include "llm/LocalModelCatalog.h"

#include <thread>

#include <QFileInfo>

// The store path is built at each use from the models folder, so the trials follow that folder.
LocalFormattingProvider::LocalFormattingProvider(std::function<QString()> modelPath, LocalLanguageModel::Limits limits)
    : m_modelPath(std::move(modelPath)), m_limits(limits),
      m_trials([] { return localmodels::folder() + QStringLiteral("/trials.json"); })
{
}

std::optional<FormattingError> LocalFormattingProvider::checkModelPath(const QString& path)
{
    // A whitespace-only path counts as no model; a directory or a missing path fails isFile().
    if (path.trimmed().isEmpty())
        return FormattingError{FormattingError::Kind::notConfigured,
                               QStringLiteral("There is no language model on this computer yet. Download one or choose "
                                              "a GGUF file in Settings \u2192 Models \u2192 Text formatting.")};
    if (!QFileInfo(path).isFile())
        return FormattingError{FormattingError::Kind::notConfigured,
                               QStringLiteral("The language model file %1 is missing. Download a model or choose another "
                                              "file in Settings \u2192 Models \u2192 Text formatting.")
                                   .arg(path)};
    return std::nullopt;
}

std::optional<FormattingError> LocalFormattingProvider::setupProblem() const
{
    return checkModelPath(m_modelPath ? m_modelPath() : QString());
}

void LocalFormattingProvider::unload() const
{
    // The model leaves m_model under the lock but is destroyed after the lock is released, when
    // dropped goes out of scope. This only happens if no generation still holds it.
    std::shared_ptr<LocalLanguageModel> dropped;
    {
        std::lock_guard lock(m_modelMutex);
        dropped.swap(m_model);
        // Raising the count marks any load already in progress as stale, so runWith will not cache
        // its model.
        ++m_unloads;
        m_loading.cancel();
    }
    // A generation still running keeps its own reference; the last one frees it.
}

LocalLanguageModel::Generation LocalFormattingProvider::run(const PlacedTranscript& placed,
                                                            const CancellationToken& cancel) const
{
    return runWith(m_modelPath ? m_modelPath() : QString(), placed, cancel);
}

LocalLanguageModel::Generation LocalFormattingProvider::runWith(const QString& path, const PlacedTranscript& placed,
                                                                const CancellationToken& cancel) const
{
    using Kind = FormattingError::Kind;
    LocalLanguageModel::Generation out;
    // Checked before waiting, so a wrong path fails at once even while another generation runs.
    if (auto problem = checkModelPath(path)) {
        out.error = *problem;
        return out;
    }
    // One generation at a time; the waiting caller keeps watching its token.
    {
        std::unique_lock lock(m_turnMutex);
        while (m_generating) {
            if (cancel.isCancelled()) {
                out.error = {Kind::cancelled, QStringLiteral("The formatting request was cancelled.")};
                return out;
            }
            // The 50 ms bound lets a waiter see its cancellation without a notify; a cancelled
            // waiter returns without ever taking the turn.
            m_turnFree.wait_for(lock, std::chrono::milliseconds(50));
        }
        m_generating = true;
    }
    // Gives the turn back on every return path, including the early error returns of the load, and
    // wakes one waiter.
    struct Turn {
        const LocalFormattingProvider* self;
        ~Turn()
        {
            {
                std::lock_guard lock(self->m_turnMutex);
                self->m_generating = false;
            }
            self->m_turnFree.notify_one();
        }
    } turn{this};
    std::shared_ptr<LocalLanguageModel> model;
    quint64 unloads = 0;
    CancellationToken loading;
    {
        std::lock_guard lock(m_modelMutex);
        // The cached model is reused only for the same path. A different path loads afresh and, if
        // no unload intervenes, replaces it.
        if (m_model && m_model->path() == path && m_model->isLoaded())
            model = m_model;
        unloads = m_unloads;
        // Publishing this load's token is what lets unload() cancel it.
        m_loading = loading;
    }
    if (!model) {
        // The load stops when the caller cancels or unload() is called.
        std::atomic_bool done{false};
        // Forwards the caller's cancellation to the loading token every 20 ms. It stops once the
        // load is done or the token is cancelled by either side.
        std::thread relay([&] {
            while (!done.load() && !loading.isCancelled()) {
                if (cancel.isCancelled())
                    loading.cancel();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // Declared after relay so it is destroyed first and joins the thread before the thread
        // object is destroyed while still joinable.
        struct Join {
            std::atomic_bool& done;
            std::thread& thread;
            ~Join() { done.store(true); thread.join(); }
        } join{done, relay};
        const auto cancelled = [&] {
            // If the caller's token is not cancelled, the loading token must have been cancelled
            // by unload().
            if (cancel.isCancelled())
                out.error = {Kind::cancelled, QStringLiteral("The formatting request was cancelled.")};
            else
                out.error = {Kind::notConfigured, QStringLiteral("The language model was removed in Settings while "
                                                                 "it was being loaded.")};
            return out;
        };
        // A file the check refuses is never tried (nor loaded).
        if (const gguf::Checked checked = gguf::check(path); !checked.summary) {
            out.error = {Kind::notConfigured, checked.problem};
            return out;
        }
        // Recommended downloads skip the trial; the trial gets the loading token, so unload() or
        // the caller's cancellation stops it too.
        if (!localmodels::recommendedAt(path)) {
            bool trialCancelled = false;
            if (const std::optional<QString> refused = m_trials.clearToLoad(path, loading, &trialCancelled)) {
                if (trialCancelled)
                    return cancelled();
                out.error = {Kind::notConfigured, *refused};
                return out;
            }
        }
        model = std::make_shared<LocalLanguageModel>(path, loading);
        if (model->wasCancelled() || loading.isCancelled())
            return cancelled();
        if (!model->isLoaded()) {
            out.error = {Kind::notConfigured, model->loadError()};
            return out;
        }
        std::lock_guard lock(m_modelMutex);
        // After an unload() during this load the model still serves this call but is not kept, and
        // it is freed when the call ends.
        if (m_unloads == unloads)
            m_model = model;
    }
    // Runs without m_modelMutex; the local shared_ptr keeps the model alive even if unload() drops
    // the cached one meanwhile.
    return model->generate(placed, m_limits, cancel);
}

FormattingResult LocalFormattingProvider::complete(const QString& systemPrompt, const QString& userMessage,
                                                   const CancellationToken& cancel) const
{
    return completeWith(m_modelPath ? m_modelPath() : QString(), systemPrompt, userMessage, cancel);
}

FormattingResult LocalFormattingProvider::completeWith(const QString& modelPath, const QString& systemPrompt,
                                                       const QString& userMessage, const CancellationToken& cancel) const
{
    LocalLanguageModel::Generation g = runWith(modelPath, PlacedTranscript::place(systemPrompt, userMessage), cancel);
    // Only the text is changed: it is passed through pasteSafe and then trimmed, while the error
    // passes through as it is.
    if (g.text)
        g.text = pasteSafe(*g.text).trimmed();
    return {g.text, g.error};
}
