/*
 * Builds the user-facing text of the speech errors. Each code maps to one fixed sentence, and
 * SpeechError joins that sentence with the optional detail. The joined message is stored once as
 * UTF-8, so what() can return a pointer that stays valid for as long as the exception exists.
 */
#include "speech/engine/SpeechErrors.h"

// m_what is filled through message(), which reads m_description and m_detail; this works only
// because both are declared before m_what and so are initialised first.
SpeechError::SpeechError(QString description, QString detail)
    : m_description(std::move(description)), m_detail(std::move(detail)), m_what(message().toUtf8())
{
}

QString SpeechError::message() const
{
    // e.g. quantizationFailed with detail "the quantized file does not match its source" reads
    // "The speech model cannot be quantized. (the quantized file does not match its source)".
    if (m_detail.isEmpty())
        return m_description;
    return m_description + QStringLiteral(" (") + m_detail + QLatin1Char(')');
}

// These errors carry no detail, so message() is the description alone.
WhisperKitServiceError::WhisperKitServiceError(Code code) : SpeechError(descriptionFor(code)), m_code(code) {}

QString WhisperKitServiceError::descriptionFor(Code code)
{
    switch (code) {
    case Code::modelNotLoaded:
        return QStringLiteral("No speech model is loaded. Download one or choose a model file in Settings \u2192 Models.");
    case Code::emptyAudio:
        return QStringLiteral("No audio was recorded, so there is nothing to transcribe.");
    }
    // Reached only for a value outside the enumerators, which gives an empty description.
    return {};
}

SpeechEngineError::SpeechEngineError(Code code, QString detail)
    : SpeechError(descriptionFor(code), std::move(detail)), m_code(code)
{
}

QString SpeechEngineError::descriptionFor(Code code)
{
    switch (code) {
    case Code::unsupportedProcessor:
        return QStringLiteral("This processor lacks AVX2, FMA or F16C, which the speech engine needs.");
    case Code::invalidModelFile:
        return QStringLiteral("The speech model file is damaged or not a Whisper model.");
    case Code::checksumMismatch:
        return QStringLiteral("The speech model does not match its published checksum.");
    case Code::networkError:
        return QStringLiteral("The speech model could not be downloaded.");
    case Code::downloadStalled:
        return QStringLiteral("The speech model download stalled.");
    case Code::httpError:
        return QStringLiteral("The server refused the speech model download.");
    case Code::insufficientDiskSpace:
        return QStringLiteral("There is not enough free disk space for the speech model.");
    case Code::fileSystemError:
        return QStringLiteral("The speech model could not be written to disk.");
    case Code::engineFailure:
        return QStringLiteral("The speech engine failed.");
    case Code::cancelled:
        return QStringLiteral("Transcription was cancelled.");
    case Code::unreadableAudio:
        return QStringLiteral("The audio file could not be read.");
    case Code::conversionFailed:
        return QStringLiteral("The model folder cannot be converted.");
    case Code::quantizationFailed:
        return QStringLiteral("The speech model cannot be quantized.");
    }
    // As above: only a value outside the enumerators ends here, with an empty description.
    return {};
}
