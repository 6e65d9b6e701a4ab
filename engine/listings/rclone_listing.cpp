#include "engine/listings/rclone_listing.h"

#include <cstdint>
#include <string>

#include "engine/base/json_text.h"
#include "engine/base/time_text.h"

namespace moheng {

namespace {

// Days from 1970-01-01 to the date (the proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// The reader of the JSON rclone writes: just enough of the grammar (RFC 8259) for an
// array of objects, counting lines for the user.
class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : m_text(text) {}

    std::uint64_t line() const { return m_line; }
    bool atEnd() {
        skipSpace();
        return m_at == m_text.size();
    }
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at] == c;
    }
    bool string(std::string& out) {
        skipSpace();
        return readJsonString(m_text, m_at, out);
    }
    // A number, true, false or null, as its text.
    bool literal(std::string_view& out) {
        skipSpace();
        const std::size_t start = m_at;
        while (m_at < m_text.size() &&
               std::string_view("+-.0123456789eEtruefalsn").find(m_text[m_at]) !=
                   std::string_view::npos)
            ++m_at;
        out = m_text.substr(start, m_at - start);
        return !out.empty();
    }
    // Any value, read and forgotten.
    bool skipValue(int depth = 0) {
        if (depth > 64) return false;
        std::string ignored;
        if (peek('"')) return string(ignored);
        const char close = take('{') ? '}' : take('[') ? ']' : 0;
        if (close == 0) {
            std::string_view text;
            return literal(text);
        }
        if (take(close)) return true;
        do {
            if (close == '}' && (!string(ignored) || !take(':'))) return false;
            if (!skipValue(depth + 1)) return false;
        } while (take(','));
        return take(close);
    }

private:
    void skipSpace() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::uint64_t m_line = 1;
};

}  // namespace

std::optional<std::int64_t> parseRfc3339Seconds(std::string_view text) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digitsAt(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digitsAt(text, 5, 2, month) || text[7] != '-' || !digitsAt(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !digitsAt(text, 11, 2, hour) || text[13] != ':' ||
        !digitsAt(text, 14, 2, minute) || text[16] != ':' || !digitsAt(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    const std::string_view zone = text.substr(at);
    if (zone != "Z" && zone != "z") {
        unsigned zoneHours = 0, zoneMinutes = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
            !digitsAt(zone, 1, 2, zoneHours) || zone[3] != ':' ||
            !digitsAt(zone, 4, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        offset = (zoneHours * 60 + zoneMinutes) * 60;
        if (zone[0] == '-') offset = -offset;
    }
    // The fraction only adds to the second: rounding down drops it.
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<ListingRefusal> readRcloneListing(std::string_view bytes, std::string_view base,
                                                Listing& listing) {
    JsonCursor json(bytes);
    const auto refuse = [&](std::string why) {
        return ListingRefusal{json.line(), std::move(why), true};
    };
    if (!json.take('[')) return refuse("不是 JSON 数组");
    std::string key;
    std::string path;
    std::string modTime;
    if (!json.take(']')) {
        do {
            if (!json.take('{')) return refuse("不是 JSON 对象");
            bool havePath = false;
            bool isDir = false;
            std::int64_t size = kNoSize;
            std::int64_t time = kNoTime;
            if (!json.take('}')) {
                do {
                    if (!json.string(key) || !json.take(':')) return refuse("JSON 格式错误");
                    if (key == "Path") {
                        if (!json.string(path)) return refuse("Path 不是字符串");
                        havePath = true;
                    } else if (key == "ModTime") {
                        const auto seconds =
                            json.string(modTime) ? parseRfc3339Seconds(modTime) : std::nullopt;
                        if (!seconds) return refuse("ModTime 不是 RFC 3339 时间");
                        time = *seconds;
                    } else if (key == "Size" || key == "IsDir") {
                        std::string_view text;
                        if (!json.literal(text)) return refuse(key + " 格式错误");
                        if (key == "IsDir") {
                            if (text != "true" && text != "false")
                                return refuse("IsDir 不是 true 或 false");
                            isDir = text == "true";
                        } else {
                            if (!parseListedNumber(text, size) || size < -1)
                                return refuse("Size 不是字节数");
                            if (size == -1) size = kNoSize;
                        }
                    } else if (!json.skipValue()) {
                        return refuse("JSON 格式错误");
                    }
                } while (json.take(','));
                if (!json.take('}')) return refuse("JSON 格式错误");
            }
            if (!havePath) return refuse("没有 Path");
            if (!isInsidePath(path)) return refuse("路径不在文件夹之内");
            if (isDir) continue;
            listing.entries.append(base, path);
            listing.modifiedSeconds.push_back(time);
            listing.sizes.push_back(size);
        } while (json.take(','));
        if (!json.take(']')) return refuse("JSON 格式错误");
    }
    if (!json.atEnd()) return refuse("数组之后还有内容");
    return std::nullopt;
}

}  // namespace moheng
