#pragma once
// The program's fixed texts are held as UTF-8 and go into files in the character set of
// the user's locale (UTF-8 usually, GBK under a zh_CN.GBK locale). Where the locale's set
// cannot hold them, as in the plain C locale, they stay UTF-8.
//
// Threads: any thread, once the program has set its locale at start; not while
// another thread calls setlocale.

#include <optional>
#include <string>
#include <string_view>

namespace moheng {

std::string toLocaleText(std::string_view utf8);

// The character set that toLocaleText writes the fixed texts in, as iconv names it: the
// locale's, or "UTF-8" where that cannot hold them. A file records it, so that a reader
// under another locale still finds its keys.
std::string localeTextEncoding();

// The text in the named character set; nullopt when iconv does not know the set or the
// set cannot hold the text.
std::optional<std::string> toEncodingText(std::string_view utf8, const std::string& encoding);

// The text in the named character set made UTF-8; nullopt when it is not valid in that set
// or iconv does not know it. For "UTF-8", the text itself when it is valid UTF-8.
std::optional<std::string> fromEncodingText(std::string_view bytes, const std::string& encoding);

}  // namespace moheng
