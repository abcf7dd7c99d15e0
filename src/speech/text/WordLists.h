#pragma once

#include <span>

// The fixed word lists behind WordSegmenter's three word sets (lower-case ASCII).
namespace WordSegmenter::lists {
extern const std::span<const char* const> knownWords;     // may be produced
extern const std::span<const char* const> highFreqWords;  // bonus 12
extern const std::span<const char* const> midFreqWords;   // bonus 6
}  // namespace WordSegmenter::lists
