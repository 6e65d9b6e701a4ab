#include "engine/base/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/base/unicode_tables.h"

namespace moheng {
namespace {

// The code point at the start of text and its length in bytes; length 0 when the bytes
// there are not valid UTF-8.
struct Decoded {
    char32_t code;
    std::size_t length;
};

Decoded decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, 0};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length};
}

void encode(std::string& out, char32_t code) {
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

int combiningClass(char32_t code) {
    const auto* end = std::end(unicode::kCombiningRanges);
    const auto* range =
        std::upper_bound(std::begin(unicode::kCombiningRanges), end, code,
                         [](char32_t c, const unicode::CombiningRange& r) { return c < r.first; });
    if (range == std::begin(unicode::kCombiningRanges)) return 0;
    --range;
    return code <= range->last ? range->combiningClass : 0;
}

// Hangul syllables decompose by rule into two or three jamo.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulCount = 11172;
constexpr char32_t kLeadFirst = 0x1100;
constexpr char32_t kVowelFirst = 0x1161;
constexpr char32_t kTrailFirst = 0x11A7;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;

void decompose(char32_t code, std::vector<char32_t>& out) {
    if (code >= kHangulFirst && code < kHangulFirst + kHangulCount) {
        const char32_t index = code - kHangulFirst;
        out.push_back(kLeadFirst + index / (kVowelCount * kTrailCount));
        out.push_back(kVowelFirst + (index % (kVowelCount * kTrailCount)) / kTrailCount);
        if (index % kTrailCount != 0) out.push_back(kTrailFirst + index % kTrailCount);
        return;
    }
    const auto* end = std::end(unicode::kDecompositions);
    const auto* found =
        std::lower_bound(std::begin(unicode::kDecompositions), end, code,
                         [](const unicode::Decomposition& d, char32_t c) { return d.code < c; });
    if (found == end || found->code != code) {
        out.push_back(code);
        return;
    }
    out.insert(out.end(), unicode::kDecompositionPool + found->first,
               unicode::kDecompositionPool + found->first + found->length);
}

// Marks for bytes that are not UTF-8: above every code point, so never equal to one.
constexpr char32_t kRawByte = 0x110000;

// Calls each(code) for each code point, or kRawByte + byte for each invalid byte.
template <typename Each>
void forEachCode(std::string_view text, const Each& each) {
    while (!text.empty()) {
        const Decoded d = decode(text);
        if (d.length == 0) {
            each(kRawByte + static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        } else {
            each(d.code);
            text.remove_prefix(d.length);
        }
    }
}

void put(std::string& out, char32_t code) {
    if (code >= kRawByte) {
        out.push_back(static_cast<char>(code - kRawByte));
    } else {
        encode(out, code);
    }
}

}  // namespace

std::string canonicalDecomposition(std::string_view utf8) {
    std::vector<char32_t> codes;
    codes.reserve(utf8.size());
    forEachCode(utf8, [&](char32_t code) {
        if (code >= kRawByte) {
            codes.push_back(code);
        } else {
            decompose(code, codes);
        }
    });
    // Canonical order: each run of combining marks sorted by class, keeping equal classes
    // in their order.
    for (std::size_t i = 0; i < codes.size();) {
        if (codes[i] >= kRawByte || combiningClass(codes[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < codes.size() && codes[end] < kRawByte && combiningClass(codes[end]) != 0)
            ++end;
        std::stable_sort(
            codes.begin() + static_cast<std::ptrdiff_t>(i),
            codes.begin() + static_cast<std::ptrdiff_t>(end),
            [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        i = end;
    }
    std::string out;
    out.reserve(utf8.size());
    for (const char32_t code : codes) put(out, code);
    return out;
}

std::string lowerCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    forEachCode(utf8, [&](char32_t code) {
        if (code < kRawByte) {
            const auto* end = std::end(unicode::kLowerCase);
            const auto* found = std::lower_bound(
                std::begin(unicode::kLowerCase), end, code,
                [](const unicode::LowerCase& l, char32_t c) { return l.code < c; });
            if (found != end && found->code == code) code = found->lower;
        }
        put(out, code);
    });
    return out;
}

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace moheng
