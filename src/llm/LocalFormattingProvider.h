#pragma once

#include "llm/LanguageModelTrial.h"
#include "llm/LocalLanguageModel.h"
#include "output/FormattingProvider.h"

#include <QString>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>

// Formatting by the language model on this computer. The model is loaded on
// the first call and kept; a different file in the settings loads that one
// instead. A file that is not one of Wendra's checked downloads is tried in
// a child process before its first load here (LanguageModelTrials). Calls
// take turns (one generation at a time); a call waiting for its turn, for a
// trial or for the load still stops when cancelled. The load runs outside
// any lock the main thread takes: unload() returns at once and cancels a
// load in progress, whose model is then dropped.
class LocalFormattingProvider : public FormattingProvider {
public:
    explicit LocalFormattingProvider(std::function<QString()> modelPath, LocalLanguageModel::Limits limits = {});

    QString displayName() const override { return QStringLiteral("On this computer"); }
    std::optional<FormattingError> setupProblem() const override;
    FormattingResult complete(const QString& systemPrompt, const QString& userMessage,
                              const CancellationToken& cancel = {}) const override;

    // The same with the figures of the run (Try it, benchmarks).
    LocalLanguageModel::Generation run(const PlacedTranscript& placed, const CancellationToken& cancel = {}) const;

    // complete() and run() with the model file given instead of asked for:
    // a dictation names the file it read from the settings when it started.
    FormattingResult completeWith(const QString& modelPath, const QString& systemPrompt, const QString& userMessage,
                                  const CancellationToken& cancel = {}) const;
    LocalLanguageModel::Generation runWith(const QString& modelPath, const PlacedTranscript& placed,
                                           const CancellationToken& cancel = {}) const;

    // Drops the loaded model (its file is about to be deleted, say), and
    // stops a load in progress. Never waits for a load or a generation.
    void unload() const;

    // The trials of users' files (the settings' "Use a GGUF File" runs one
    // before the file is taken).
    LanguageModelTrials& trials() const { return m_trials; }

    static std::optional<FormattingError> checkModelPath(const QString& path);

private:
    std::function<QString()> m_modelPath;
    LocalLanguageModel::Limits m_limits;
    // One generation at a time (a flag under a plain mutex: a waiting
    // caller wakes every 50 ms to look at its cancellation token).
    mutable std::mutex m_turnMutex;
    mutable std::condition_variable m_turnFree;
    mutable bool m_generating = false;
    mutable LanguageModelTrials m_trials;
    // Held only to read or swap these, never during a trial, load or generation.
    mutable std::mutex m_modelMutex;
    mutable std::shared_ptr<LocalLanguageModel> m_model;
    mutable quint64 m_unloads = 0;     // a load started before an unload() is not kept
    mutable CancellationToken m_loading;  // the load in progress, if any
};
