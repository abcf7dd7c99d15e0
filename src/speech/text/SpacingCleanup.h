#pragma once

#include <QString>

// Turns a recogniser's raw text into clean running text: removes control and
// silence markers, collapses runs of spaces, rejoins split contractions, puts
// spaces after sentence punctuation and commas, splits case changes and words
// that were run together, and trims both ends.
//
// A pure function of its input (no state, no settings, no locale); safe to
// call from any thread. Never fails; may return an empty string.
QString cleanUpSpacing(const QString& text);

// What the recogniser writes for audio without speech; clean-up removes it.
inline constexpr char silenceMarker[] = "[BLANK_AUDIO]";
