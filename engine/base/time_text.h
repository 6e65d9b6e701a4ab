#pragma once
// The one text form of a time in files and reports: "YYYY-MM-DD HH:MM:SS", UTC, whole
// seconds, written and read on the proleptic Gregorian calendar of std::chrono.
//
// Threads: functions of their arguments only; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moheng {

// A time that is not known: a file that could not be read, or a snapshot without times.
inline constexpr std::int64_t kNoTime = INT64_MIN;

// The text of a time in seconds since 1970, or empty text for kNoTime. Years outside 0 to
// 9999 are written as the C library writes them.
std::string timeText(std::int64_t secondsSinceEpoch);
// The same, appended.
void appendTimeText(std::string& out, std::int64_t secondsSinceEpoch);

// The seconds of a text in the form above with a real date and time of day (no 31st of
// February, no hour 24, no second 60); nullopt for anything else.
std::optional<std::int64_t> parseTimeText(std::string_view text);
inline bool isTimeText(std::string_view text) { return parseTimeText(text).has_value(); }

}  // namespace moheng
