#include "llm/LocalLanguageModel.h"

#include "llm/GgufFile.h"
#include "settings/ConsoleLine.h"
#include "speech/engine/ComputeGate.h"
#include "speech/engine/CpuBackend.h"
#include "speech/engine/IdleCores.h"

#include <QRegularExpression>
#include <llama.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Set while a file loads: llama.cpp talks a lot then, and only its errors
// reach the console. During generation its errors are the abort of a
// cancelled or timed-out call, which the caller reports in its own words.
thread_local bool loadingModel = false;

void logToConsole(ggml_log_level level, const char* text, void*)
{
    if (level == GGML_LOG_LEVEL_ERROR && loadingModel)
        console::line(QStringLiteral("[LocalLanguageModel] llama.cpp: ") + QString::fromUtf8(text).trimmed());
}

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cpubackend::load();
        llama_log_set(logToConsole, nullptr);
        llama_backend_init();
    });
}

struct AbortState {
    const CancellationToken* cancel;
    QElapsedTimer* clock;
    qint64 limitMs;
};

bool shouldAbort(void* data)
{
    const auto* s = static_cast<const AbortState*>(data);
    return s->cancel->isCancelled() || s->clock->elapsed() > s->limitMs;
}

bool loadGoesOn(float, void* data)
{
    return !static_cast<const CancellationToken*>(data)->isCancelled();
}

QString pieceOf(const llama_vocab* vocab, llama_token token)
{
    char buffer[256];
    int n = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
    if (n < 0) {
        std::vector<char> big(size_t(-n));
        n = llama_token_to_piece(vocab, token, big.data(), int(big.size()), 0, false);
        return n > 0 ? QString::fromUtf8(big.data(), n) : QString();
    }
    return QString::fromUtf8(buffer, n);
}

}  // namespace

LocalLanguageModel::LocalLanguageModel(const QString& path, const CancellationToken& cancel) : m_path(path)
{
    const gguf::Checked checked = gguf::check(path);
    if (!checked.summary) {
        m_loadError = checked.problem;
        return;
    }
    initialiseOnce();
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    params.progress_callback = loadGoesOn;
    params.progress_callback_user_data = const_cast<CancellationToken*>(&cancel);
    loadingModel = true;
    m_model = cancel.isCancelled() ? nullptr : llama_model_load_from_file(QFile::encodeName(path).constData(), params);
    loadingModel = false;
    if (!m_model && cancel.isCancelled()) {
        m_cancelled = true;
        m_loadError = QStringLiteral("The formatting request was cancelled.");
        return;
    }
    if (!m_model) {
        m_loadError = QStringLiteral("\u201c%1\u201d could not be loaded as a language model (architecture \u201c%2\u201d). "
                                     "Choose another model.")
                          .arg(QFileInfo(path).fileName(), checked.summary->architecture);
        return;
    }
    if (const char* tmpl = llama_model_chat_template(m_model, nullptr)) {
        // Only templates llama.cpp's own formatter knows are used; another
        // one falls back to the plain layout rather than to a wrong one.
        const llama_chat_message probe{"user", "x"};
        if (llama_chat_apply_template(tmpl, &probe, 1, true, nullptr, 0) >= 0)
            m_template = QString::fromUtf8(tmpl);
    }
}

LocalLanguageModel::~LocalLanguageModel()
{
    if (m_model)
        llama_model_free(m_model);
}

QString LocalLanguageModel::plainLayout(const PlacedTranscript& placed)
{
    if (placed.system.isEmpty())
        return placed.user + QStringLiteral("\n\nResult:\n");
    return placed.system + QStringLiteral("\n\nText:\n") + placed.user + QStringLiteral("\n\nResult:\n");
}

qsizetype LocalLanguageModel::plainLayoutEnd(const QString& answer)
{
    static const QRegularExpression heading(QStringLiteral("\\n(Text|Result):"));
    const QRegularExpressionMatch m = heading.match(answer);
    return m.hasMatch() ? m.capturedStart() : -1;
}

qsizetype LocalLanguageModel::repeatStart(const QString& answer)
{
    // Only whole lines count: those ended by a line break.
    const qsizetype lastBreak = answer.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak < 0)
        return -1;
    struct Line {
        qsizetype end;
        QString text;
    };
    QList<Line> lines;  // the last four non-empty lines, newest first
    qsizetype end = lastBreak;
    while (end > 0 && lines.size() < 4) {
        const qsizetype start = answer.lastIndexOf(QLatin1Char('\n'), end - 1) + 1;
        const QString text = answer.mid(start, end - start).simplified();
        if (!text.isEmpty())
            lines.append({end, text});
        end = start - 1;
    }
    // A block of one or two lines said again right after itself.
    for (int k = 1; k <= 2; ++k) {
        if (lines.size() < 2 * k)
            break;
        bool same = true;
        int spaces = 0;
        for (int i = 0; i < k && same; ++i) {
            same = lines[i].text == lines[i + k].text;
            spaces += int(lines[i].text.count(QLatin1Char(' ')));
        }
        if (!same || spaces < 2)
            continue;
        // The first copy stays, but not a heading left with nothing under
        // it ("Answer:") at its end.
        int last = k;
        if (k > 1 && lines[last].text.endsWith(QLatin1Char(':')))
            ++last;
        return lines[last].end;
    }
    return -1;
}

QString LocalLanguageModel::layout(const PlacedTranscript& placed) const
{
    if (m_template.isEmpty())
        return plainLayout(placed);
    const QByteArray system = placed.system.toUtf8();
    const QByteArray user = placed.user.toUtf8();
    std::vector<llama_chat_message> messages;
    if (!system.isEmpty())
        messages.push_back({"system", system.constData()});
    messages.push_back({"user", user.constData()});
    const QByteArray tmpl = m_template.toUtf8();
    std::vector<char> buffer(size_t(system.size() + user.size()) * 2 + 512);
    int n = llama_chat_apply_template(tmpl.constData(), messages.data(), messages.size(), true, buffer.data(),
                                      int(buffer.size()));
    if (n > int(buffer.size())) {
        buffer.resize(size_t(n));
        n = llama_chat_apply_template(tmpl.constData(), messages.data(), messages.size(), true, buffer.data(),
                                      int(buffer.size()));
    }
    if (n < 0)
        return plainLayout(placed);
    return QString::fromUtf8(buffer.data(), n);
}

LocalLanguageModel::Generation LocalLanguageModel::generate(const PlacedTranscript& placed, const Limits& limits,
                                                            const CancellationToken& cancel,
                                                            const std::function<void(const QString&)>& onPiece)
{
    using Kind = FormattingError::Kind;
    Generation out;
    QElapsedTimer clock;
    clock.start();
    if (!m_model) {
        out.error = {Kind::notConfigured, m_loadError};
        return out;
    }
    const llama_vocab* vocab = llama_model_get_vocab(m_model);
    const QByteArray input = layout(placed).toUtf8();
    // The template already carries the start-of-text marker where it wants one.
    const bool addSpecial = m_template.isEmpty();
    int count = -llama_tokenize(vocab, input.constData(), int(input.size()), nullptr, 0, addSpecial, true);
    std::vector<llama_token> prompt(size_t(std::max(count, 1)));
    count = llama_tokenize(vocab, input.constData(), int(input.size()), prompt.data(), int(prompt.size()), addSpecial, true);
    if (count <= 0) {
        out.error = {Kind::inferenceFailed, QStringLiteral("the on-device model could not read the text")};
        return out;
    }
    prompt.resize(size_t(count));
    out.promptTokens = count;

    const int userTokens = std::max(1, int(placed.user.size() / 3));
    int maxTokens = limits.maxTokens > 0 ? limits.maxTokens : std::clamp(2 * userTokens + 64, 64, 1024);
    const int trained = llama_model_n_ctx_train(m_model);
    if (trained > 0) {
        if (count + 64 > trained) {
            out.error = {Kind::inferenceFailed,
                         QStringLiteral("the text is too long for the on-device model (%1 tokens, it takes %2)")
                             .arg(count)
                             .arg(trained)};
            return out;
        }
        maxTokens = std::min(maxTokens, trained - count - 8);
    }
    const int needed = count + maxTokens + 8;

    AbortState abort{&cancel, &clock, qint64(limits.maxTime.count())};
    llama_context_params params = llama_context_default_params();
    params.n_ctx = uint32_t((needed + 255) / 256 * 256);
    params.n_batch = uint32_t(std::min(count, 256));
    params.n_ubatch = params.n_batch;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // One core stays free: ggml's threads spin while they wait for each
    // other, and beside other work (the recorder, the desktop, a build) a
    // thread that loses its core makes every step wait (measured here: a
    // Clean that takes 2 s on one thread did not finish in 25 s on both
    // cores of a busy 2-core machine).
    // And of the rest only those other programs leave idle right now.
    params.n_threads = limits.threads > 0 ? limits.threads
                                          : std::min(std::clamp(cores - 1, 1, 4), idlecores::threadsForNextPass());
    params.n_threads_batch = params.n_threads;
    params.abort_callback = shouldAbort;
    params.abort_callback_data = &abort;
    params.no_perf = true;
    llama_context* context = llama_init_from_model(m_model, params);
    if (!context) {
        out.error = {Kind::inferenceFailed, QStringLiteral("the on-device model could not start (not enough memory?)")};
        return out;
    }
    llama_sampler* sampler = llama_sampler_init_greedy();

    QByteArray answer;
    bool failed = false;
    // The prompt goes in batches of n_batch tokens; each decode holds the gate.
    for (int at = 0; at < count && !failed; at += int(params.n_batch)) {
        const int n = std::min(int(params.n_batch), count - at);
        ComputeGate::Ticket ticket(ComputeGate::shared(), ComputeGate::Priority::other);
        failed = llama_decode(context, llama_batch_get_one(prompt.data() + at, n)) != 0;
    }
    while (!failed) {
        if (out.generatedTokens >= maxTokens) {
            out.hitTokenLimit = true;
            break;
        }
        llama_token token = llama_sampler_sample(sampler, context, -1);
        if (llama_vocab_is_eog(vocab, token))
            break;
        if (out.generatedTokens == 0)
            out.firstTokenMs = double(clock.nsecsElapsed()) / 1e6;
        ++out.generatedTokens;
        const QString piece = pieceOf(vocab, token);
        answer += piece.toUtf8();
        if (onPiece)
            onPiece(piece);
        if (m_template.isEmpty() && answer.contains('\n')) {
            // The plain layout's own headings: a model that writes one has
            // finished the answer and goes on with a made-up next example.
            const QString sofar = QString::fromUtf8(answer);
            const qsizetype next = plainLayoutEnd(sofar);
            if (next >= 0) {
                answer = sofar.left(next).toUtf8();
                break;
            }
        }
        if (piece.contains(QLatin1Char('\n'))) {
            // A loop is over at its first repeat: the rest would only be more
            // of it, up to the token bound.
            const QString sofar = QString::fromUtf8(answer);
            if (const qsizetype keep = repeatStart(sofar); keep >= 0) {
                answer = sofar.left(keep).toUtf8();
                out.stoppedRepeating = true;
                break;
            }
        }
        if (cancel.isCancelled() || clock.elapsed() > abort.limitMs)
            break;
        ComputeGate::Ticket ticket(ComputeGate::shared(), ComputeGate::Priority::other);
        failed = llama_decode(context, llama_batch_get_one(&token, 1)) != 0;
    }
    llama_sampler_free(sampler);
    llama_free(context);
    out.totalMs = double(clock.nsecsElapsed()) / 1e6;

    if (cancel.isCancelled()) {
        out.error = {Kind::cancelled, QStringLiteral("The formatting request was cancelled.")};
        return out;
    }
    if (clock.elapsed() > abort.limitMs) {
        out.error = {Kind::timedOut,
                     QStringLiteral("The on-device model did not finish within %1 seconds.").arg(limits.maxTime.count() / 1000)};
        return out;
    }
    if (failed) {
        out.error = {Kind::inferenceFailed, QStringLiteral("the on-device model stopped with an error")};
        return out;
    }
    if (out.hitTokenLimit && limits.maxTokens <= 0) {
        // Twice the text's length and more, and still going (a loop of
        // lines ends earlier, above): a small model wandering off. Cut off
        // mid-sentence, it is no formatting of what was said.
        out.error = {Kind::inferenceFailed,
                     QStringLiteral("the on-device model's answer did not end (it ran past twice the length of the text)")};
        return out;
    }
    const QString text = QString::fromUtf8(answer).trimmed();
    if (text.isEmpty()) {
        out.emptyAnswer = true;
        out.error = {Kind::inferenceFailed, QStringLiteral("the on-device model gave an empty answer")};
        return out;
    }
    out.text = text;
    return out;
}
