#pragma once

#include <QList>
#include <QString>

// One stretch of recognised speech, with where it lies in the audio handed to
// the engine (samples at 16 kHz, from the start of that audio).
struct SpeechSegment {
    QString text;
    qint64 startSample = 0;
    qint64 endSample = 0;
    bool operator==(const SpeechSegment&) const = default;
};
