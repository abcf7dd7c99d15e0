#include "llm/LocalFormattingProvider.h"

#include <QFileInfo>

LocalFormattingProvider::LocalFormattingProvider(std::function<QString()> modelPath, LocalLanguageModel::Limits limits)
    : m_modelPath(std::move(modelPath)), m_limits(limits)
{
}

std::optional<FormattingError> LocalFormattingProvider::checkModelPath(const QString& path)
{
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
    std::lock_guard lock(m_modelMutex);
    m_model.reset();
}

LocalLanguageModel::Generation LocalFormattingProvider::run(const PlacedTranscript& placed,
                                                            const CancellationToken& cancel) const
{
    using Kind = FormattingError::Kind;
    LocalLanguageModel::Generation out;
    const QString path = m_modelPath ? m_modelPath() : QString();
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
            m_turnFree.wait_for(lock, std::chrono::milliseconds(50));
        }
        m_generating = true;
    }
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
    {
        std::lock_guard lock(m_modelMutex);
        if (!m_model || m_model->path() != path || !m_model->isLoaded())
            m_model = std::make_shared<LocalLanguageModel>(path);
        model = m_model;
    }
    if (!model->isLoaded()) {
        out.error = {Kind::notConfigured, model->loadError()};
        return out;
    }
    return model->generate(placed, m_limits, cancel);
}

FormattingResult LocalFormattingProvider::complete(const QString& systemPrompt, const QString& userMessage,
                                                   const CancellationToken& cancel) const
{
    LocalLanguageModel::Generation g = run(PlacedTranscript::place(systemPrompt, userMessage), cancel);
    return {g.text, g.error};
}
