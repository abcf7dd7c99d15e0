#pragma once

#include <cstdint>
#include <string_view>

// The lexicon compiled into the program: every entry of the system's large
// American English word list, lower-cased, de-duplicated and sorted by UTF-8
// bytes. The data file is generated at build time (tools/gen_lexicon.cpp).
namespace WordSegmenter::lexicon {

extern const char words[];         // the entries, each followed by '\n'
extern const std::uint32_t offsets[];  // start of each entry, then one past the last
extern const std::uint32_t count;      // number of entries

// Binary search for a lower-cased word in UTF-8.
bool contains(std::string_view lowerCaseUtf8Word);

}  // namespace WordSegmenter::lexicon
