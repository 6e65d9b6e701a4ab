// Every code point gives the same decomposition and lower case through utf8proc as through
// the table this program carried before (Unicode 14, tests/engine/unicode_tables.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/unicode_text.h"
#include "tests/engine/unicode_tables.h"

namespace moheng {
namespace {

// Encodes the code points with its own bit arithmetic, so the expected strings don't depend on the
// engine code under test. It doesn't reject surrogates or values above U+10FFFF, so callers must
// leave them out. U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, giving C3, and the low six
// bits, 0x29, give A9.
std::string utf8(const std::vector<char32_t>& codes) {
    std::string out;
    for (const char32_t code : codes) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// Finds the last range that starts at or before the code, then checks that the code lies within
// its end. This relies on kCombiningRanges being sorted by first without overlaps. A code in no
// range gets class 0.
int tableClass(char32_t code) {
    const auto* end = std::end(unicode::kCombiningRanges);
    const auto* range =
        std::upper_bound(std::begin(unicode::kCombiningRanges), end, code,
                         [](char32_t c, const unicode::CombiningRange& r) { return c < r.first; });
    // Every range starts after the code, so stepping back would leave the array.
    if (range == std::begin(unicode::kCombiningRanges)) return 0;
    --range;
    return code <= range->last ? range->combiningClass : 0;
}

std::vector<char32_t> tableDecomposition(char32_t code) {
    // Hangul syllables are split by arithmetic, without a table lookup. For U+D55C the index is
    // 10588: 10588 / 588 is 18, giving U+1112; the remainder 4 / 28 is 0, giving U+1161; and 10588
    // % 28 is 4, giving U+11AB.
    if (code >= 0xAC00 && code < 0xAC00 + 11172) {
        const char32_t index = code - 0xAC00;
        std::vector<char32_t> out{0x1100 + index / (21 * 28), 0x1161 + (index % (21 * 28)) / 28};
        if (index % 28 != 0) out.push_back(0x11A7 + index % 28);
        return out;
    }
    const auto* end = std::end(unicode::kDecompositions);
    const auto* found =
        std::lower_bound(std::begin(unicode::kDecompositions), end, code,
                         [](const unicode::Decomposition& d, char32_t c) { return d.code < c; });
    if (found == end || found->code != code) return {code};
    // The entry holds an offset and length into a shared pool. The result is not looked up again,
    // so the pool must hold full decompositions.
    std::vector<char32_t> out(unicode::kDecompositionPool + found->first,
                              unicode::kDecompositionPool + found->first + found->length);
    // Canonical order: each run of combining marks sorted by class, stably.
    for (std::size_t i = 0; i < out.size();) {
        if (tableClass(out[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t runEnd = i;
        while (runEnd < out.size() && tableClass(out[runEnd]) != 0) ++runEnd;
        // Stability matters: marks of equal class must keep their order, as swapping them would
        // change the text.
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i),
                         out.begin() + static_cast<std::ptrdiff_t>(runEnd),
                         [](char32_t a, char32_t b) { return tableClass(a) < tableClass(b); });
        i = runEnd;
    }
    return out;
}

char32_t tableLower(char32_t code) {
    const auto* end = std::end(unicode::kLowerCase);
    const auto* found =
        std::lower_bound(std::begin(unicode::kLowerCase), end, code,
                         [](const unicode::LowerCase& l, char32_t c) { return l.code < c; });
    return found != end && found->code == code ? found->lower : code;
}

TEST(UnicodeTableParity, EveryCodePointOfTheOldTableGivesTheSameResults) {
    int decompositionDiffers = 0;
    int lowerDiffers = 0;
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        // Surrogates have no valid UTF-8 form, so there is no text to compare.
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        const std::string text = utf8({code});
        if (canonicalDecomposition(text) != utf8(tableDecomposition(code))) {
            // Only the first ten differences are printed, but counting goes on, so the final check
            // shows the total.
            if (++decompositionDiffers <= 10) ADD_FAILURE() << "decomposition of U+" << std::hex << static_cast<unsigned>(code);
        }
        if (lowerCase(text) != utf8({tableLower(code)})) {
            if (++lowerDiffers <= 10) ADD_FAILURE() << "lower case of U+" << std::hex << static_cast<unsigned>(code);
        }
    }
    EXPECT_EQ(decompositionDiffers, 0);
    EXPECT_EQ(lowerDiffers, 0);
}

}  // namespace
}  // namespace moheng
