/*
 * Holds the shared parts of formatting providers: error texts, removal of an API key from
 * messages, and mapping of HTTP exchange failures to FormattingError. It also sanitises answers,
 * adds the output-language line, and places the transcript into a prompt. format is the
 * template-level entry point: it skips an empty prompt and otherwise calls the provider's
 * complete.
 */
#include "output/FormattingProvider.h"

#include "output/FormatTemplate.h"
#include "output/HttpExchange.h"

namespace {
// The same text that FormatTemplate::transcriptPlaceholder returns.
const QString kPlaceholder = QStringLiteral("{{transcript}}");
}

QString FormattingError::errorDescription() const
{
    // Only the client's own failures get the "Formatting failed: " prefix; other kinds show their
    // message as is.
    if (kind == Kind::inferenceFailed)
        return QStringLiteral("Formatting failed: ") + message;
    return message;
}

FormattingError FormattingError::notSetUp()
{
    return {Kind::notConfigured,
            QStringLiteral("Text formatting is not set up: nothing was sent anywhere. Download a language model or "
                           "choose a service in Settings \u2192 Models \u2192 Text formatting.")};
}

QString withoutSecret(QString text, const QString& secret)
{
    // Keys shorter than four characters are left alone, so a one-character key does not turn every
    // occurrence of that letter into "[API key]".
    if (secret.size() >= 4)
        text.replace(secret, QStringLiteral("[API key]"));
    return text;
}

std::optional<FormattingError> exchangeFailure(const httpexchange::Reply& reply, const QString& otherEnd,
                                               const QString& secret)
{
    using Kind = FormattingError::Kind;
    using Failure = httpexchange::Reply::Failure;
    switch (reply.failure) {
    case Failure::cancelled:
        return FormattingError{Kind::cancelled, QStringLiteral("The formatting request was cancelled.")};
    case Failure::refusedRedirect:
        // A redirect to another origin and a redirect that breaks the https-or-loopback rule get
        // different texts.
        if (reply.redirectToOtherOrigin)
            return FormattingError{Kind::unsafeAddress,
                                   QStringLiteral("%1 redirected to %2, another server; nothing was sent there.")
                                       .arg(otherEnd, reply.redirectTarget)};
        return FormattingError{Kind::unsafeAddress,
                               QStringLiteral("%1 redirected to %2, which is neither https nor this computer; nothing "
                                              "was sent there.")
                                   .arg(otherEnd, reply.redirectTarget)};
    case Failure::tooLarge:
        return FormattingError{Kind::inferenceFailed,
                               QStringLiteral("the answer was larger than 1 MB, far more than any formatted text; it "
                                              "was not read further.")};
    case Failure::timedOut:
        return FormattingError{Kind::timedOut, QStringLiteral("The request timed out.")};
    case Failure::transport:
        return FormattingError{Kind::transport, withoutSecret(reply.transportMessage, secret)};
    case Failure::none:
        break;
    }
    // After this, a nullopt result means reply.status is set.
    if (!reply.status)
        return FormattingError{Kind::inferenceFailed, QStringLiteral("No HTTP response")};
    return std::nullopt;
}

QString FormattingProvider::pasteSafe(const QString& answer)
{
    QString out;
    out.reserve(answer.size());
    for (qsizetype i = 0; i < answer.size(); ++i) {
        const QChar c = answer.at(i);
        // Example: "a\r\nb" skips the CR and keeps the LF, and "a\rb" turns the CR into LF; both
        // give "a\nb".
        if (c == QLatin1Char('\r')) {
            // CRLF and a lone CR both end a line.
            if (i + 1 >= answer.size() || answer.at(i + 1) != QLatin1Char('\n'))
                out += QLatin1Char('\n');
            continue;
        }
        // Other_Control covers the C0 range, DEL and the C1 range; newline and tab are kept
        // explicitly.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.category() != QChar::Other_Control)
            out += c;
    }
    return out;
}

QString FormattingProvider::effectivePrompt(const QString& systemPrompt, const std::optional<QString>& outputLanguage)
{
    // "auto" is matched case-sensitively. Example: "de" gives "Respond in de.\n" followed by the
    // prompt.
    if (outputLanguage && !outputLanguage->isEmpty() && *outputLanguage != QLatin1String("auto"))
        return QStringLiteral("Respond in ") + *outputLanguage + QStringLiteral(".\n") + systemPrompt;
    return systemPrompt;
}

FormattingResult FormattingProvider::format(const QString& transcript, const FormatTemplate& formatTemplate,
                                            const std::optional<QString>& outputLanguage,
                                            const CancellationToken& cancel) const
{
    // An empty prompt returns the transcript as given, without pasteSafe and without any request.
    if (formatTemplate.systemPrompt.isEmpty())
        return {transcript, {}};
    return complete(effectivePrompt(formatTemplate.systemPrompt, outputLanguage), transcript, cancel);
}

PlacedTranscript PlacedTranscript::place(const QString& prompt, const QString& transcript)
{
    if (prompt.contains(kPlaceholder)) {
        QString text = prompt;
        // Example: the prompt "Tidy: {{transcript}}" with the transcript "hi" gives an empty
        // system part and the user text "Tidy: hi".
        text.replace(kPlaceholder, transcript);  // one pass: a transcript holding the placeholder stays as it is
        return {QString(), text};
    }
    return {prompt, transcript};
}

QString PlacedTranscript::joined() const
{
    if (system.isEmpty())
        return user;
    // The system part and the user part are separated by one blank line.
    return system + QStringLiteral("\n\n") + user;
}
