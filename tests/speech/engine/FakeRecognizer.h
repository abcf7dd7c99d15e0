/*
 * Stands in for the speech recogniser in tests. Each transcribe call records its sample count and
 * language in a FakeRecognizerLog, optionally sleeps, then answers with the next entry of a
 * script. The log's mutex guards every field, so several fakes on several threads can share one
 * log. Its concurrent and maxConcurrent fields show how many calls overlapped.
 */
#pragma once

#include "speech/engine/SpeechErrors.h"
#include "speech/engine/WhisperEngine.h"

#include <QMutex>
#include <QThread>
#include <functional>

// A scripted stand-in for the engine: records the size of every call and
// answers from a script (one list of segment texts per call, cycling).
struct FakeRecognizerLog {
    QMutex mutex;
    QList<qsizetype> callSizes;
    QStringList languages;
    int concurrent = 0;
    int maxConcurrent = 0;
    int prewarms = 0;
};

class FakeRecognizer : public SpeechRecognizer {
public:
    FakeRecognizer(std::shared_ptr<FakeRecognizerLog> log, QList<QStringList> script, int delayMs = 0,
                   int failOnCall = -1)
        : m_log(std::move(log)), m_script(std::move(script)), m_delayMs(delayMs), m_failOnCall(failOnCall)
    {
    }

    QStringList transcribe(const std::vector<float>& samples, const DecodingOptions& options,
                           const std::shared_ptr<std::atomic_bool>& cancel) override
    {
        // A cancel already raised throws before anything is logged, so a cancelled call is not
        // counted and does not advance the script.
        if (cancel && cancel->load())
            throw SpeechEngineError(SpeechEngineError::Code::cancelled);
        int call;
        {
            QMutexLocker lock(&m_log->mutex);
            // The call's zero-based index is the number of calls logged before it by every fake
            // sharing this log; it picks both the script entry and the failing call.
            call = int(m_log->callSizes.size());
            m_log->callSizes << qsizetype(samples.size());
            m_log->languages << options.language;
            // concurrent stays raised for the whole sleep, so maxConcurrent keeps the peak number
            // of overlapping calls.
            m_log->maxConcurrent = std::max(m_log->maxConcurrent, ++m_log->concurrent);
        }
        if (m_delayMs)
            QThread::msleep(m_delayMs);
        {
            QMutexLocker lock(&m_log->mutex);
            --m_log->concurrent;
        }
        // The failing call is still logged and still sleeps before it throws; the default of -1
        // matches no index.
        if (call == m_failOnCall)
            throw SpeechEngineError(SpeechEngineError::Code::engineFailure, QStringLiteral("scripted failure"));
        // The script cycles: with two entries, calls 0, 2 and 4 get the first and calls 1 and 3
        // the second; an empty script answers each call with an empty list.
        return m_script.isEmpty() ? QStringList() : m_script[call % m_script.size()];
    }

    void prewarm() override
    {
        QMutexLocker lock(&m_log->mutex);
        ++m_log->prewarms;
    }

private:
    std::shared_ptr<FakeRecognizerLog> m_log;
    QList<QStringList> m_script;
    int m_delayMs;
    int m_failOnCall;
};
