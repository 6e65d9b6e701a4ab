#include "engine/base/locale_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

#include "engine/base/messages.h"
#include "engine/base/unicode_text.h"

namespace moheng {

std::optional<std::string> toEncodingText(std::string_view utf8, const std::string& encoding) {
    if (encoding == "UTF-8") return std::string(utf8);
    const iconv_t converter = ::iconv_open(encoding.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    std::size_t result = ::iconv(converter, &in, &inLeft, &outAt, &outLeft);
    // A stateful set ends with its shift back to the initial state.
    if (result != static_cast<std::size_t>(-1))
        result = ::iconv(converter, nullptr, nullptr, &outAt, &outLeft);
    ::iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::string> fromEncodingText(std::string_view bytes, const std::string& encoding) {
    if (encoding == "UTF-8") {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = utf8SequenceLength(bytes.substr(at));
            if (length == 0) return std::nullopt;
            at += length;
        }
        return std::string(bytes);
    }
    const iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = ::iconv(converter, &in, &inLeft, &outAt, &outLeft);
    ::iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string toLocaleText(std::string_view utf8) {
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr) return std::string(utf8);
    return toEncodingText(utf8, codeset).value_or(std::string(utf8));
}

std::string localeTextEncoding() {
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr) return "UTF-8";
    // The keys of the snapshot files are the texts that matter here.
    for (const std::string_view key : {text::kMarkerKey, text::kTimeKey, text::kSizeKey}) {
        if (!toEncodingText(key, codeset)) return "UTF-8";
    }
    return codeset;
}

}  // namespace moheng
