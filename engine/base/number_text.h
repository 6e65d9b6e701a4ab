#pragma once
// Numbers read from the texts our files hold: the whole text, and nothing else, is the
// number, so that "12x", " 12" and "" are no numbers.
//
// Threads: functions of their arguments only; any thread.

#include <charconv>
#include <optional>
#include <string_view>

namespace moheng {

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace moheng
