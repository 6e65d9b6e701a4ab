#include "engine/acting/json_line.h"

#include <charconv>

#include "engine/base/json_text.h"
#include "engine/base/unicode_text.h"

namespace moheng {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool validUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

class Reader {
public:
    explicit Reader(std::string_view line) : m_rest(line) {}

    bool take(char c) {
        if (m_rest.empty() || m_rest.front() != c) return false;
        m_rest.remove_prefix(1);
        return true;
    }
    bool atEnd() const { return m_rest.empty(); }
    bool next(char c) const { return !m_rest.empty() && m_rest.front() == c; }

    std::optional<std::string> string() {
        std::size_t at = 0;
        std::string out;
        if (!readJsonString(m_rest, at, out)) return std::nullopt;
        m_rest.remove_prefix(at);
        return out;
    }

    std::optional<std::int64_t> wholeNumber() {
        std::int64_t value = 0;
        const auto [end, error] =
            std::from_chars(m_rest.data(), m_rest.data() + m_rest.size(), value);
        if (error != std::errc() || end == m_rest.data()) return std::nullopt;
        m_rest.remove_prefix(static_cast<std::size_t>(end - m_rest.data()));
        return value;
    }

private:
    std::string_view m_rest;
};

}  // namespace

void JsonLineWriter::key(std::string_view key) {
    if (m_out.size() > 1) m_out.push_back(',');
    m_out.push_back('"');
    m_out.append(key);
    m_out.append("\":");
}

JsonLineWriter& JsonLineWriter::text(std::string_view name, std::string_view bytes) {
    if (!validUtf8(bytes)) {
        key(std::string(name) + "_hex");
        m_out.push_back('"');
        for (const char c : bytes) {
            m_out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
            m_out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
        }
        m_out.push_back('"');
        return *this;
    }
    key(name);
    m_out.push_back('"');
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            m_out.push_back('\\');
            m_out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            m_out.append("\\u00");
            m_out.push_back(kHex[byte >> 4]);
            m_out.push_back(kHex[byte & 15]);
        } else {
            m_out.push_back(c);
        }
    }
    m_out.push_back('"');
    return *this;
}

JsonLineWriter& JsonLineWriter::number(std::string_view name, std::int64_t value) {
    key(name);
    m_out.append(std::to_string(value));
    return *this;
}

std::optional<std::string> JsonLine::text(std::string_view key) const {
    if (const auto found = texts.find(key); found != texts.end()) return found->second;
    if (const auto found = texts.find(std::string(key) + "_hex"); found != texts.end())
        return fromHex(found->second);
    return std::nullopt;
}

std::optional<std::int64_t> JsonLine::number(std::string_view key) const {
    if (const auto found = numbers.find(key); found != numbers.end()) return found->second;
    return std::nullopt;
}

std::optional<JsonLine> parseJsonLine(std::string_view line) {
    Reader reader(line);
    JsonLine out;
    if (!reader.take('{')) return std::nullopt;
    if (reader.take('}')) return reader.atEnd() ? std::optional(out) : std::nullopt;
    do {
        std::optional<std::string> key = reader.string();
        if (!key || !reader.take(':')) return std::nullopt;
        if (out.texts.contains(*key) || out.numbers.contains(*key)) return std::nullopt;
        if (reader.next('"')) {
            std::optional<std::string> value = reader.string();
            if (!value) return std::nullopt;
            out.texts.emplace(std::move(*key), std::move(*value));
        } else {
            const std::optional<std::int64_t> value = reader.wholeNumber();
            if (!value) return std::nullopt;
            out.numbers.emplace(std::move(*key), *value);
        }
    } while (reader.take(','));
    if (!reader.take('}') || !reader.atEnd()) return std::nullopt;
    return out;
}

}  // namespace moheng
