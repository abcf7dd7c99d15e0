#include "output/FormattingProvider.h"

#include "output/FormatTemplate.h"

namespace {
const QString kPlaceholder = QStringLiteral("{{transcript}}");
}

QString FormattingError::errorDescription() const
{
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

QString FormattingProvider::effectivePrompt(const QString& systemPrompt, const std::optional<QString>& outputLanguage)
{
    if (outputLanguage && !outputLanguage->isEmpty() && *outputLanguage != QLatin1String("auto"))
        return QStringLiteral("Respond in ") + *outputLanguage + QStringLiteral(".\n") + systemPrompt;
    return systemPrompt;
}

FormattingResult FormattingProvider::format(const QString& transcript, const FormatTemplate& formatTemplate,
                                            const std::optional<QString>& outputLanguage,
                                            const CancellationToken& cancel) const
{
    if (formatTemplate.systemPrompt.isEmpty())
        return {transcript, {}};
    return complete(effectivePrompt(formatTemplate.systemPrompt, outputLanguage), transcript, cancel);
}

PlacedTranscript PlacedTranscript::place(const QString& prompt, const QString& transcript)
{
    if (prompt.contains(kPlaceholder)) {
        QString text = prompt;
        text.replace(kPlaceholder, transcript);  // one pass: a transcript holding the placeholder stays as it is
        return {QString(), text};
    }
    return {prompt, transcript};
}

QString PlacedTranscript::joined() const
{
    if (system.isEmpty())
        return user;
    return system + QStringLiteral("\n\n") + user;
}
