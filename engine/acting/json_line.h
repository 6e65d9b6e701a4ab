#pragma once
// One flat JSON object a line, as plans and journals hold them: texts and whole numbers
// only. A text that is not valid UTF-8 (a file name is bytes) goes under "KEY_hex" as the
// hex of its bytes, so that every name round-trips exactly.
//
// Threads: the functions work on their arguments only, from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace moheng {

class JsonLineWriter {
public:
    JsonLineWriter& text(std::string_view key, std::string_view bytes);
    JsonLineWriter& number(std::string_view key, std::int64_t value);
    // The object, without a line end.
    std::string done() const { return m_out + "}"; }

private:
    void key(std::string_view key);
    std::string m_out = "{";
};

struct JsonLine {
    std::map<std::string, std::string, std::less<>> texts;
    std::map<std::string, std::int64_t, std::less<>> numbers;

    // The text under key, or its bytes under "key_hex"; nullopt when neither is there.
    std::optional<std::string> text(std::string_view key) const;
    std::optional<std::int64_t> number(std::string_view key) const;
};

// nullopt unless the line is one flat object of texts and whole numbers, each key once.
std::optional<JsonLine> parseJsonLine(std::string_view line);

}  // namespace moheng
