#pragma once
// Just enough Unicode to tell two file names apart the way a person would not: letter
// case, and the two ways of writing an accented letter (one code point, or a letter and a
// combining mark). Bytes that are not valid UTF-8 are kept as they are.
//
// Threads: functions of their arguments only; any thread.

#include <string>
#include <string_view>

namespace moheng {

// The canonical decomposition in canonical order (NFD), as UTF-8. Two texts have the same
// NFC form exactly when they have the same NFD form, so this is the key for comparing them.
std::string canonicalDecomposition(std::string_view utf8);

// Every letter that has a one-character lower-case form replaced by it, ASCII included.
std::string lowerCase(std::string_view utf8);

// The code point at the start of text and its length in bytes: the one UTF-8 decoder of the
// program. Strict: shortest forms only, no surrogates, nothing above U+10FFFF; length 0
// when the bytes there are not valid UTF-8 or text is empty.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;
};
Utf8Char decodeUtf8(std::string_view text);
// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t code);

// The length of the valid UTF-8 sequence at the start of text (shortest form, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one or text is empty.
std::size_t utf8SequenceLength(std::string_view text);

}  // namespace moheng
