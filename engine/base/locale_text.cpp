#include "engine/base/locale_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

namespace moheng {

std::string toLocaleText(std::string_view utf8) {
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) return std::string(utf8);
    const iconv_t converter = ::iconv_open(codeset, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);

    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = ::iconv(converter, &in, &inLeft, &outAt, &outLeft);
    ::iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::string(utf8);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace moheng
