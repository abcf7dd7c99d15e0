#pragma once

#include "core/Cancellation.h"
#include "output/FormattingProvider.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct llama_model;
struct llama_context;

// One GGUF language model run in this process by llama.cpp, on whisper.cpp's
// ggml. Generation is greedy (the same input gives the same answer), bounded
// by a token count and a time limit, cancellable within one decode step, and
// takes the process-wide ComputeGate at every decode step with low priority:
// a dictation waiting for the engine goes in between two tokens, so the
// model never holds up speech for longer than one step.
//
// Input layout: the model's own chat template (read from the file) puts the
// system prompt and the user's text in its turns. A model without a template
// gets a plain layout, documented in docs/ARCHITECTURE.md:
//
//     <system prompt>
//
//     Text:
//     <user text>
//
//     Result:
//
// (just "<user text>\n\nResult:\n" when there is no system prompt).
class LocalLanguageModel {
public:
    struct Limits {
        // 0: from the input (twice its length plus 64, at most 1024), and an
        // answer that reaches it is refused as one that never ends; a number
        // given here cuts the answer there and keeps it.
        int maxTokens = 0;
        std::chrono::milliseconds maxTime{25000};
        int threads = 0;    // 0: one less than the processor's cores (1 to 4), at most the idle ones
    };

    struct Generation {
        std::optional<QString> text;   // the answer, trimmed
        FormattingError error;
        int promptTokens = 0;
        int generatedTokens = 0;
        bool hitTokenLimit = false;
        bool stoppedRepeating = false;  // cut where it began to repeat itself (repeatStart)
        bool emptyAnswer = false;      // the model ran and answered nothing
        double firstTokenMs = 0;       // from the start of the call to the first generated token
        double totalMs = 0;
    };

    // Checks the file (gguf::check) and loads it; throws nothing: a refused
    // file leaves the model unloaded with the reason in loadError(). A
    // cancelled token stops the load between two tensors (wasCancelled()).
    explicit LocalLanguageModel(const QString& path, const CancellationToken& cancel = {});
    ~LocalLanguageModel();
    LocalLanguageModel(const LocalLanguageModel&) = delete;
    LocalLanguageModel& operator=(const LocalLanguageModel&) = delete;

    bool isLoaded() const { return m_model != nullptr; }
    bool wasCancelled() const { return m_cancelled; }
    QString loadError() const { return m_loadError; }
    QString path() const { return m_path; }
    bool usesPlainLayout() const { return m_template.isEmpty(); }

    // The text handed to the model for a system prompt and a user message.
    QString layout(const PlacedTranscript& placed) const;
    static QString plainLayout(const PlacedTranscript& placed);
    // Where an answer that has begun to say itself again ends: a line, or a
    // pair of lines, said again right after itself (three words or more),
    // as small models write when they loop; the length up to the end of the
    // first copy, or -1.
    static qsizetype repeatStart(const QString& answer);
    // Where an answer to the plain layout ends: at a line that starts its
    // headings again ("Text:", "Result:"), as a model without a chat
    // template writes when it goes on with examples of its own; or -1.
    static qsizetype plainLayoutEnd(const QString& answer);

    // Blocks the calling thread (a worker). One generation at a time per model.
    Generation generate(const PlacedTranscript& placed, const Limits& limits, const CancellationToken& cancel,
                        const std::function<void(const QString& piece)>& onPiece = {});

private:
    QString m_path;
    QString m_loadError;
    QString m_template;  // the model's chat template, empty: plain layout
    bool m_cancelled = false;
    llama_model* m_model = nullptr;
};
