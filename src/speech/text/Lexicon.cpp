/*
 * Looks up a lower-cased UTF-8 word in the compiled-in sorted word list by binary search over the
 * entry offsets.
 */
#include "speech/text/Lexicon.h"

#include <algorithm>

namespace WordSegmenter::lexicon {

namespace {
std::string_view entry(std::uint32_t i)
{
    // Entry i spans offsets[i] up to offsets[i + 1]; the -1 drops the '\n' that ends each entry,
    // so i must be below count.
    return {words + offsets[i], size_t(offsets[i + 1] - offsets[i] - 1)};
}
}  // namespace

bool contains(std::string_view word)
{
    std::uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const int c = entry(mid).compare(word);
        if (c == 0)
            return true;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

}  // namespace WordSegmenter::lexicon
