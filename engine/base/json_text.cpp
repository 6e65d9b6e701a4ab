#include "engine/base/json_text.h"

#include "engine/base/unicode_text.h"

namespace moheng {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape.
bool hexUnit(std::string_view text, std::size_t& at, char32_t& code) {
    if (text.size() - at < 4) return false;
    code = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        code = code * 16 + static_cast<char32_t>(digit);
    }
    at += 4;
    return true;
}

}  // namespace

bool readJsonString(std::string_view text, std::size_t& at, std::string& out) {
    out.clear();
    std::size_t i = at;
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') {
            at = i;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= text.size()) return false;
        switch (text[i++]) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                char32_t code = 0;
                if (!hexUnit(text, i, code)) return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    char32_t low = 0;
                    if (text.substr(i, 2) != "\\u") return false;
                    i += 2;
                    if (!hexUnit(text, i, low) || low < 0xDC00 || low >= 0xE000) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return false;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

}  // namespace moheng
