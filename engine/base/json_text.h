#pragma once
// The one reader of a JSON string (RFC 8259) for every JSON the program reads.
//
// Threads: works on its arguments only, from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace moheng {

// Reads the string that starts at text[at] with its opening quote: its bytes, escapes
// undone, into out, and at moves past the closing quote. False, with at where it was, when
// there is no string there or it is malformed (a control character, an unknown escape, a
// lone surrogate, no closing quote).
bool readJsonString(std::string_view text, std::size_t& at, std::string& out);

}  // namespace moheng
