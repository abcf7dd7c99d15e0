#pragma once

#include <QException>
#include <QString>

// Errors of the speech engine layer. Every error carries a fixed,
// user-facing description; `detail` adds the specific cause (a path, an HTTP
// status, a checksum) where there is one. They derive from QException so they
// travel through QFuture from a worker thread to whoever waits for the result.
class SpeechError : public QException {
public:
    SpeechError(QString description, QString detail = {});
    const QString& description() const { return m_description; }
    const QString& detail() const { return m_detail; }
    // "description" or "description (detail)".
    QString message() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QString m_detail;
    QByteArray m_what;
};

// The service's own two errors.
class WhisperKitServiceError : public SpeechError {
public:
    enum class Code { modelNotLoaded, emptyAudio };
    explicit WhisperKitServiceError(Code code);
    Code code() const { return m_code; }
    static QString descriptionFor(Code code);

    void raise() const override { throw *this; }
    WhisperKitServiceError* clone() const override { return new WhisperKitServiceError(*this); }

private:
    Code m_code;
};

// Failures of the engine itself: the processor, the model file, downloading,
// decoding and cancellation.
class SpeechEngineError : public SpeechError {
public:
    enum class Code {
        unsupportedProcessor,   // no AVX2/FMA/F16C
        invalidModelFile,       // missing, truncated, foreign or damaged model.bin
        checksumMismatch,       // file or download does not match its published checksum
        networkError,           // connection failed, was refused or dropped
        downloadStalled,        // no data for longer than the stall timeout
        httpError,              // the server answered with an error status
        insufficientDiskSpace,  // not enough room in the models folder
        fileSystemError,        // could not create, write or move a file
        engineFailure,          // whisper.cpp refused to load or to decode
        cancelled,              // the caller's cancellation flag was set
        unreadableAudio,        // an audio file that is missing or not a readable WAV
        conversionFailed,       // a CTranslate2 folder that cannot be converted
        quantizationFailed,     // a model that cannot be quantized (already quantized, say)
    };
    SpeechEngineError(Code code, QString detail = {});
    Code code() const { return m_code; }
    static QString descriptionFor(Code code);

    void raise() const override { throw *this; }
    SpeechEngineError* clone() const override { return new SpeechEngineError(*this); }

private:
    Code m_code;
};
