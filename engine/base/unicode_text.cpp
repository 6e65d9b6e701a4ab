#include "engine/base/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace moheng {

Utf8Char decodeUtf8(std::string_view text) {
    if (text.empty()) return {0, 0};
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

void appendUtf8(std::string& out, char32_t code) {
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

namespace {

int combiningClass(char32_t code) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(code))->combining_class;
}

// The full canonical decomposition (Hangul syllables by rule), not yet in canonical order.
void decompose(char32_t code, std::vector<char32_t>& out) {
    // No code point decomposes canonically into more than four.
    utf8proc_int32_t parts[8];
    int boundary = 0;
    const utf8proc_ssize_t count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(code),
                                                           parts, 8, UTF8PROC_DECOMPOSE, &boundary);
    if (count <= 0 || count > 8) {
        out.push_back(code);
        return;
    }
    for (utf8proc_ssize_t i = 0; i < count; ++i) out.push_back(static_cast<char32_t>(parts[i]));
}

// The one-character lower-case form, or the code itself. U+0130 (I with dot above) is the
// one letter whose full lower-case form is two characters; it keeps itself.
char32_t lowerCaseOf(char32_t code) {
    if (code == 0x130) return code;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code)));
}

// Marks for bytes that are not UTF-8: above every code point, so never equal to one.
constexpr char32_t kRawByte = 0x110000;

// Calls each(code) for each code point, or kRawByte + byte for each invalid byte.
template <typename Each>
void forEachCode(std::string_view text, const Each& each) {
    while (!text.empty()) {
        const Utf8Char d = decodeUtf8(text);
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
        appendUtf8(out, code);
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
    forEachCode(utf8, [&](char32_t code) { put(out, code < kRawByte ? lowerCaseOf(code) : code); });
    return out;
}

std::size_t utf8SequenceLength(std::string_view text) { return decodeUtf8(text).length; }

}  // namespace moheng
