#include "engine/base/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace moheng {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFirstFourDigitSecond = -62167219200;  // 0000-01-01 00:00:00
constexpr std::int64_t kPastFourDigitSecond = 253402300800;   // 10000-01-01 00:00:00

void appendDigits(std::string& out, std::int64_t value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

void appendTimeText(std::string& out, std::int64_t secondsSinceEpoch) {
    if (secondsSinceEpoch == kNoTime) return;
    if (secondsSinceEpoch < kFirstFourDigitSecond || secondsSinceEpoch >= kPastFourDigitSecond) {
        // Rare enough for the C library's own conversion.
        const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
        std::tm parts{};
        if (::gmtime_r(&seconds, &parts) == nullptr) return;
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        out.append(text);
        return;
    }
    // A text per file written: chrono's calendar arithmetic, not gmtime_r and a formatted
    // print, which cost more than the rest of the line.
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSinceEpoch}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const std::int64_t second = (time - day).count();
    appendDigits(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out.push_back(' ');
    appendDigits(out, second / 3600, 2);
    out.push_back(':');
    appendDigits(out, second / 60 % 60, 2);
    out.push_back(':');
    appendDigits(out, second % 60, 2);
}

std::string timeText(std::int64_t secondsSinceEpoch) {
    std::string text;
    appendTimeText(text, secondsSinceEpoch);
    return text;
}

std::optional<std::int64_t> parseTimeText(std::string_view text) {
    // Digits everywhere but the four separators.
    if (text.size() != 19) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != want) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    using namespace std::chrono;
    const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                              day{static_cast<unsigned>(number(8, 2))}};
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return sys_days{date}.time_since_epoch().count() * kSecondsPerDay + hour * 3600 + minute * 60 +
           second;
}

}  // namespace moheng
